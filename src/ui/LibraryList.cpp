#include "ui/LibraryList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include "jobs/ProgressText.h"
#include "ui/Style.h"

namespace kotovane::ui {

namespace {
constexpr int kPadX = 8;
constexpr int kPadY = 6;
constexpr int kLineSpacing = 4;
constexpr int kNameFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
}  // namespace

LibraryModel::LibraryModel(QObject* parent) : QAbstractListModel(parent) {}

void LibraryModel::setJobs(const std::vector<Job>& jobs) {
    beginResetModel();
    jobs_ = jobs;
    endResetModel();
}

void LibraryModel::setWaiting(const std::vector<WaitingWork>& waiting) {
    std::vector<WaitingWork> files;
    std::map<Uuid, Ticket> jobs;
    for (const WaitingWork& work : waiting) {
        if (work.url && !work.job) {
            files.push_back(work);
        } else if (work.job) {
            jobs[*work.job] = work.ticket;
        }
    }
    if (files == files_ && jobs == waitingJobs_) return;
    beginResetModel();
    files_ = std::move(files);
    waitingJobs_ = std::move(jobs);
    endResetModel();
}

const Job* LibraryModel::jobAt(int row) const {
    const int job = row - static_cast<int>(files_.size());
    if (job < 0 || job >= static_cast<int>(jobs_.size())) return nullptr;
    return &jobs_[static_cast<std::size_t>(job)];
}

std::optional<Ticket> LibraryModel::waitingAt(int row) const {
    if (row >= 0 && row < static_cast<int>(files_.size())) {
        return files_[static_cast<std::size_t>(row)].ticket;
    }
    if (const Job* job = jobAt(row)) {
        if (auto it = waitingJobs_.find(job->id); it != waitingJobs_.end()) return it->second;
    }
    return std::nullopt;
}

std::optional<int> LibraryModel::rowOf(const Uuid& id) const {
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].id == id) return static_cast<int>(files_.size() + i);
    }
    return std::nullopt;
}

void LibraryModel::setRunning(const std::optional<Uuid>& id, std::optional<double> recognized) {
    if (id == running_ && recognized == recognized_) return;
    const std::optional<Uuid> before = running_;
    running_ = id;
    recognized_ = recognized;
    rowChanged(before);
    if (id != before) rowChanged(id);
}

void LibraryModel::setFailed(const Uuid& id, bool failed) {
    const bool was = failed_.count(id) > 0;
    if (was == failed) return;
    if (failed) {
        failed_.insert(id);
    } else {
        failed_.erase(id);
    }
    rowChanged(id);
}

void LibraryModel::rowChanged(const std::optional<Uuid>& id) {
    if (!id) return;
    if (const auto row = rowOf(*id)) {
        const QModelIndex at = index(*row);
        emit dataChanged(at, at, {ProgressTextRole, FailedRole});
    }
}

int LibraryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(files_.size() + jobs_.size());
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Job* shown = jobAt(index.row());
    if (shown == nullptr) {
        const WaitingWork& file = files_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
            case Qt::ToolTipRole:
                return sourceFileName(*file.url);
            case ProgressTextRole:
                return QStringLiteral("待機中");
            case FailedRole:
                return false;
            default:
                return {};
        }
    }
    const Job& job = *shown;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            return sourceFileName(job.source);
        case ProgressTextRole:
            if (running_ == job.id && recognized_ && !job.isFinished()) {
                return qs(runningProgressText(job, std::max(job.checkpoint, *recognized_)));
            }
            if (waitingJobs_.count(job.id)) {
                return QStringLiteral("待機中・") + qs(savedProgressText(job));
            }
            if (failed_.count(job.id)) return qs(failedProgressText(job));
            return qs(savedProgressText(job));
        case FailedRole:
            return failed_.count(job.id) > 0 && running_ != job.id;
        case JobIdRole:
            return qs(job.id.string());
        default:
            return {};
    }
}

QSize LibraryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    int width = option.rect.width();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        width = view->viewport()->width();
    }
    const QFontMetrics name(option.font);
    const QFontMetrics caption(roleFont(FontRole::caption));
    const int height = 2 * kPadY + name.lineSpacing() + kLineSpacing + caption.height();
    return {width, height};
}

void LibraryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const QColor text =
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(0.65f);

    const QRect inner = option.rect.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QFontMetrics nameMetrics(option.font);
    // Elided in the middle: a long name keeps its start and its extension.
    const QString name = nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                Qt::ElideMiddle, inner.width());
    const int nameH = nameMetrics.lineSpacing();

    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    painter->setPen(text);
    painter->drawText(QRect(inner.left(), inner.top(), inner.width(), nameH), kNameFlags, name);
    const QFont caption = roleFont(FontRole::caption);
    painter->setFont(caption);
    // A disabled list greys all of its text, the failure red too.
    const bool red =
        index.data(LibraryModel::FailedRole).toBool() && !selected && group == QPalette::Normal;
    painter->setPen(red ? errorColor() : secondary);
    painter->drawText(QRect(inner.left(), inner.top() + nameH + kLineSpacing, inner.width(),
                            QFontMetrics(caption).height()),
                      Qt::AlignLeft | Qt::AlignTop,
                      index.data(LibraryModel::ProgressTextRole).toString());
    painter->restore();
}

}  // namespace kotovane::ui
