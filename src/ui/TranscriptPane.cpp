#include "ui/TranscriptPane.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "transcript/TranscriptBuilder.h"
#include "ui/Style.h"

namespace kotovane::ui {

namespace {

bool isScrollKey(int key) {
    switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Space:
            return true;
        default:
            return false;
    }
}
}  // namespace

TranscriptPane::TranscriptPane(TranscribeModel& model, const Job& job, RenameCallback rename,
                               QWidget* parent)
    : QWidget(parent), model_(model), rename_(std::move(rename)) {
    presentation_.job = job;
    presentation_.busy = model.busy();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(10);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("文字起こしを検索"));
    search_->setAccessibleName(QStringLiteral("文字起こしを検索"));
    search_->setClearButtonEnabled(true);
    search_->setAcceptDrops(false);  // a dropped file belongs to the window
    search_->setText(qs(model.search()));
    follow_ = new QCheckBox(QStringLiteral("再生に追従"), this);
    follow_->setChecked(true);
    jump_ = new QPushButton(QIcon::fromTheme(QStringLiteral("zoom-fit-best")),
                            QStringLiteral("再生位置へ"), this);
    jump_->setEnabled(false);
    tools->addWidget(search_, 1);
    tools->addWidget(follow_);
    tools->addWidget(jump_);
    layout->addLayout(tools);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("transcript.timeline"));
    list_->setAccessibleName(QStringLiteral("transcript.timeline"));
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::CurrentChanged);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setResizeMode(QListView::Adjust);
    list_->setWordWrap(true);
    list_->setMouseTracking(true);
    list_->setAcceptDrops(false);
    rows_ = new TranscriptRowsModel(this);
    delegate_ = new TranscriptRowDelegate(presentation_, this);
    list_->setItemDelegate(delegate_);
    rows_->setFilter(search_->text());
    rows_->setLines(&model_.lines());
    list_->setModel(rows_);
    layout->addWidget(list_, 1);

    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    list_->verticalScrollBar()->installEventFilter(this);
    // Every action of the bar comes from the user (dragging, clicking, the wheel over
    // it); the pane's own scrolls set the value without an action.
    connect(list_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        if (!scrollingByPane_) userScrolled();
    });

    connect(delegate_, &TranscriptRowDelegate::timeClicked, this, [this](const QModelIndex& index) {
        if (const TranscriptLine* line = rows_->lineAt(index.row())) playFromLine(*line);
    });
    connect(
        delegate_, &TranscriptRowDelegate::speakerClicked, this, [this](const QModelIndex& index) {
            const TranscriptLine* line = rows_->lineAt(index.row());
            if (!line || !line->speaker || model_.busy() || !rename_) return;
            const auto label = TranscriptBuilder::speakerLabel(presentation_.job, line->speaker);
            if (label) rename_(*line->speaker, qs(*label));
        });

    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setSearch(text.toStdString()); });
    connect(&model_, &TranscribeModel::searchChanged, this, &TranscriptPane::searchChanged);
    connect(&model_, &TranscribeModel::linesChanged, this, &TranscriptPane::linesChanged);
    connect(&model_, &TranscribeModel::busyChanged, this, [this] {
        presentation_.busy = model_.busy();
        list_->viewport()->update();
    });
    connect(follow_, &QCheckBox::toggled, this, &TranscriptPane::setFollowsPlayback);
    connect(jump_, &QPushButton::clicked, this, &TranscriptPane::jumpToActive);

    connect(&model_.player(), &MediaPlayer::positionChanged, this, &TranscriptPane::refreshActive);
    connect(&model_.player(), &MediaPlayer::stateChanged, this, &TranscriptPane::refreshActive);
}

void TranscriptPane::setJob(const Job& job) {
    presentation_.job = job;
    delegate_->invalidateSizes();
    list_->doItemsLayout();
    list_->viewport()->update();
}

void TranscriptPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    index_ = TranscriptPlaybackIndex(model_.lines());
    refreshActive();
    scrollToActive(presentation_.activeID);
}

void TranscriptPane::linesChanged() {
    // Keep the user's place in the list across the rebuild.
    const int position = list_->verticalScrollBar()->value();
    delegate_->invalidateSizesFrom(rows_->setLines(&model_.lines()));
    list_->doItemsLayout();
    scrollingByPane_ = true;
    list_->verticalScrollBar()->setValue(position);
    scrollingByPane_ = false;
    index_ = TranscriptPlaybackIndex(model_.lines());
    refreshActive();
    markActiveSelected();
}

void TranscriptPane::searchChanged() {
    const QString text = qs(model_.search());
    if (search_->text() != text) {
        const QSignalBlocker blocker(search_);
        search_->setText(text);
    }
    const QString before = rows_->filter();
    const QString trimmed = rows_->setFilter(text);
    markActiveSelected();
    if (trimmed != before && trimmed.isEmpty()) scrollToActive(presentation_.activeID);
}

void TranscriptPane::refreshActive() {
    const auto id = index_.activeRow(model_.player().position());
    if (id != presentation_.activeID) setActiveID(id);
}

void TranscriptPane::setActiveID(std::optional<std::int64_t> id) {
    const auto previous = presentation_.activeID;
    presentation_.activeID = id;
    jump_->setEnabled(id.has_value());
    updateRow(previous);
    updateRow(id);
    markActiveSelected();
    scrollToActive(id);
}

void TranscriptPane::markActiveSelected() {
    QItemSelectionModel* selection = list_->selectionModel();
    const auto row =
        presentation_.activeID ? rows_->rowOfId(*presentation_.activeID) : std::nullopt;
    if (row) {
        selection->select(rows_->index(*row), QItemSelectionModel::ClearAndSelect);
    } else {
        selection->clearSelection();
    }
}

void TranscriptPane::updateRow(std::optional<std::int64_t> id) {
    if (!id) return;
    if (const auto row = rows_->rowOfId(*id)) list_->update(rows_->index(*row));
}

void TranscriptPane::scrollToActive(std::optional<std::int64_t> id) {
    if (!followsPlayback_) return;
    if (!QString::fromStdString(model_.search()).trimmed().isEmpty()) return;
    if (!id) return;
    const auto row = rows_->rowOfId(*id);
    if (!row) return;
    scrollingByPane_ = true;
    list_->scrollTo(rows_->index(*row), QAbstractItemView::PositionAtCenter);
    scrollingByPane_ = false;
}

void TranscriptPane::setFollowsPlayback(bool follows) {
    if (follows == followsPlayback_) return;
    followsPlayback_ = follows;
    if (follow_->isChecked() != follows) {
        const QSignalBlocker blocker(follow_);
        follow_->setChecked(follows);
    }
    if (follows) scrollToActive(presentation_.activeID);
}

void TranscriptPane::jumpToActive() {
    model_.setSearch({});
    setFollowsPlayback(true);
    scrollToActive(presentation_.activeID);
}

void TranscriptPane::userScrolled() {
    setFollowsPlayback(false);
}

bool TranscriptPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel &&
        (watched == list_->viewport() || watched == list_->verticalScrollBar())) {
        userScrolled();
    } else if (event->type() == QEvent::KeyPress && watched == list_) {
        if (isScrollKey(static_cast<QKeyEvent*>(event)->key())) userScrolled();
    }
    return QWidget::eventFilter(watched, event);
}

void TranscriptPane::playFromLine(const TranscriptLine& line) {
    MediaPlayer& player = model_.player();
    const auto item = player.sourceId();
    if (!item) return;
    QPointer<TranscribeModel> model(&model_);
    player.seek(line.start, SeekTolerance::exact, [model, item](bool finished) {
        if (!finished || !model) return;
        if (model->player().sourceId() != item) return;
        model->player().play();
    });
}

}  // namespace kotovane::ui
