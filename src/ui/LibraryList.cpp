/*
 * Presents waiting files and library jobs as one flat list and paints its two-line rows.
 * LibraryModel computes its rows on demand: queued files that have no job yet come first, in queue
 * order, then the jobs of TranscribeModel::library(). The signals of TranscribeModel arrive once
 * its data has changed, so pending_ makes the lookups answer with the old numbering while Qt
 * announces a row change. LibraryRowDelegate takes the name, progress text and failure flag from
 * data() and draws them itself.
 */
#include "ui/LibraryList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <vector>

#include "jobs/ProgressText.h"
#include "ui/Style.h"

namespace kotovane::ui {

namespace {
constexpr int kPadX = 8;
constexpr int kPadY = 6;
constexpr int kLineSpacing = 4;
// TextSingleLine treats a line break in a file name as a space, so the name keeps to its one line.
constexpr int kNameFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
}  // namespace

LibraryModel::LibraryModel(const TranscribeModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
    // Library positions are shifted by the waiting files, whose rows come first: with 2 files, job
    // 0 is row 2.
    connect(&model_, &TranscribeModel::jobInserted, this,
            [this](std::size_t index) { insertRow(static_cast<int>(fileCount() + index)); });
    connect(&model_, &TranscribeModel::jobRemoved, this,
            [this](std::size_t index) { removeRow(static_cast<int>(fileCount() + index)); });
    connect(&model_, &TranscribeModel::jobChanged, this,
            [this](const Uuid& id) { jobRowChanged(id); });
    connect(&model_, &TranscribeModel::jobStateChanged, this,
            [this](const Uuid& id) { jobRowChanged(id); });
    connect(&model_, &TranscribeModel::progressChanged, this,
            [this] { jobRowChanged(model_.runningID()); });
    // Jobs are read live from model_, so nothing happens between the two calls; they make views
    // drop their indexes and ask again.
    connect(&model_, &TranscribeModel::libraryReloaded, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(
        &model_, &TranscribeModel::workQueued, this,
        [this](const WaitingWork& work, std::size_t index) { queueChanged(work, index, true); });
    connect(
        &model_, &TranscribeModel::workDequeued, this,
        [this](const WaitingWork& work, std::size_t index) { queueChanged(work, index, false); });
}

std::size_t LibraryModel::fileCount() const {
    return filesBefore(model_.queued());
}

// Counts the rows taken by queue entries before queueIndex. Resumptions are skipped, as they show
// in their job's row: for a queue of file, resumption, file, index 2 gives 1. An index past the
// end counts the whole queue.
std::size_t LibraryModel::filesBefore(std::size_t queueIndex) const {
    std::size_t files = 0;
    for (std::size_t i = 0; i < queueIndex && i < model_.queued(); ++i) {
        const WaitingWork& work = model_.waitingAt(i);
        if (work.url && !work.job) ++files;
    }
    return files;
}

const WaitingWork* LibraryModel::fileAt(std::size_t file) const {
    for (std::size_t i = 0; i < model_.queued(); ++i) {
        const WaitingWork& work = model_.waitingAt(i);
        // && stops before the decrement on other entries, so `file` counts down on waiting files
        // only.
        if (work.url && !work.job && file-- == 0) return &work;
    }
    return nullptr;
}

// beginInsertRows() lets views query the model, and they must still see the rows from before the
// insertion although model_ already holds the new one. pending_ is therefore set before that call
// and cleared before endInsertRows(), when the new rows must show.
void LibraryModel::insertRow(int row) {
    pending_ = Pending{row, true};
    beginInsertRows({}, row, row);
    pending_.reset();
    endInsertRows();
}

// Mirrors insertRow(): the entry has left model_, but until pending_ is cleared its row is still
// counted, without content.
void LibraryModel::removeRow(int row) {
    pending_ = Pending{row, false};
    beginRemoveRows({}, row, row);
    pending_.reset();
    endRemoveRows();
}

void LibraryModel::queueChanged(const WaitingWork& work, std::size_t index, bool joined) {
    if (work.job) {
        // A resumption waits in its job's row.
        jobRowChanged(work.job);
    } else if (work.url) {
        // Only entries ahead of `index` are counted, so the row is right both after joining and
        // after leaving the queue.
        const int row = static_cast<int>(filesBefore(index));
        if (joined) {
            insertRow(row);
        } else {
            removeRow(row);
        }
    }
}

void LibraryModel::jobRowChanged(const std::optional<Uuid>& id) {
    if (!id) return;
    if (const auto row = rowOf(*id)) {
        const QModelIndex at = index(*row);
        emit dataChanged(at, at, {ProgressTextRole, FailedRole});
    }
}

// Turns a row into a waiting file's number or a job. With 2 files and 3 jobs, row 3 is jobs[1].
// While an insertion at row 2 is announced, old row 2 is looked up as 3; for a removal at row 2,
// old row 3 is looked up as 2. The job pointer reaches into the library, so don't keep it across a
// change there.
std::optional<LibraryModel::Source> LibraryModel::sourceOf(int row) const {
    if (row < 0) return std::nullopt;
    // While a change is announced, the rows are numbered as they were before it.
    if (pending_ && row >= pending_->row) {
        if (pending_->inserted) {
            ++row;
        } else if (row == pending_->row) {
            return std::nullopt;  // gone already
        } else {
            --row;
        }
    }
    const std::size_t files = fileCount();
    const auto at = static_cast<std::size_t>(row);
    if (at < files) return Source{at, nullptr};
    const std::vector<Job>& jobs = model_.library();
    if (at - files >= jobs.size()) return std::nullopt;
    return Source{std::nullopt, &jobs[at - files]};
}

const Job* LibraryModel::jobAt(int row) const {
    const auto source = sourceOf(row);
    return source ? source->job : nullptr;
}

std::optional<Ticket> LibraryModel::waitingAt(int row) const {
    const auto source = sourceOf(row);
    if (!source) return std::nullopt;
    if (source->file) {
        const WaitingWork* file = fileAt(*source->file);
        return file ? std::optional(file->ticket) : std::nullopt;
    }
    // A job's ticket is that of its queued resumption. Entries for files can't match, since an
    // empty optional differs from every id.
    for (std::size_t i = 0; i < model_.queued(); ++i) {
        if (model_.waitingAt(i).job == source->job->id) return model_.waitingAt(i).ticket;
    }
    return std::nullopt;
}

std::optional<int> LibraryModel::rowOf(const Uuid& id) const {
    const std::vector<Job>& jobs = model_.library();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].id != id) continue;
        int row = static_cast<int>(fileCount() + i);
        // Undoes the shift of sourceOf(). With an insertion at row 2, current row 3 becomes 2,
        // while the new row itself falls to 1, below the insertion point, which is how the next
        // check knows it.
        if (pending_ && row >= pending_->row) row += pending_->inserted ? -1 : 1;
        // The row being inserted has no place yet.
        if (pending_ && pending_->inserted && row < pending_->row) return std::nullopt;
        return row;
    }
    return std::nullopt;
}

int LibraryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    const int rows = static_cast<int>(fileCount() + model_.library().size());
    if (!pending_) return rows;
    return pending_->inserted ? rows - 1 : rows + 1;
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto source = sourceOf(index.row());
    if (!source) return {};
    if (source->file) {
        const WaitingWork* file = fileAt(*source->file);
        if (file == nullptr) return {};
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
            case Qt::ToolTipRole:
                return sourceFileName(*file->url);
            case ProgressTextRole:
                return QStringLiteral("待機中");
            case FailedRole:
                return false;
            default:
                return {};
        }
    }
    const Job& job = *source->job;
    const bool running = model_.runningID() == job.id;
    const JobState* state = model_.jobState(job.id);
    const bool failed = state && state->failed;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole:
            return sourceFileName(job.source);
        case ProgressTextRole:
            // The first case that fits wins: running, waiting, failed, saved. A failed job that
            // waits again thus shows the waiting text. Taking the larger figure keeps a run from
            // showing less than its checkpoint.
            if (running && model_.runProgress() && !job.isFinished()) {
                const double recognized = model_.runProgress()->recognized;
                return qs(runningProgressText(job, std::max(job.checkpoint, recognized)));
            }
            if (model_.jobWaiting(job.id)) {
                return QStringLiteral("待機中・") + qs(savedProgressText(job));
            }
            if (failed) return qs(failedProgressText(job));
            return qs(savedProgressText(job));
        case FailedRole:
            // A job that runs again isn't flagged, even while its state still records a failure.
            return failed && !running;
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
    // Must match the offsets in paint(): with line heights of 20 and 15 this is 12 + 20 + 4 + 15 =
    // 51.
    const int height = 2 * kPadY + name.lineSpacing() + kLineSpacing + caption.height();
    return {width, height};
}

void LibraryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws only the row's background panel, selection included; both lines of text are
    // drawn below.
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
    // Derived from the row's own text colour, so the second line also suits a selected or disabled
    // row.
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
