/*
 * Shows one job's transcript as a searchable, editable list and keeps that list in step with the
 * player. Edits and searches go to the TranscribeModel, whose signals come back through
 * linesChanged and searchChanged to refresh the rows, the match counter and the actions. The
 * player's position is turned by index_ into an active row id, which is kept in presentation_ and
 * scrolled to while following is on and no search is set. Line ids double as positions in
 * model_.lines(), so an id is good only until lines before it come or go. Work that must wait for
 * an open editor to close is queued.
 */
#include "ui/TranscriptPane.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptExporter.h"
#include "ui/Style.h"

namespace kotovane::ui {

namespace {

// Keys by which the user moves through the list. The event filter takes them as scrolling by hand,
// which ends following.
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

// The model is held by reference and must outlive the pane. The order of building matters: the
// list gets its rows model before its selection model is connected, and updateStates comes last
// because it reads the widgets and actions made above it.
TranscriptPane::TranscriptPane(TranscribeModel& model, const Job& job, RenameCallback rename,
                               QWidget* parent)
    : QWidget(parent), model_(model), rename_(std::move(rename)) {
    presentation_.job = job;
    presentation_.busy = model.jobBusy(job.id);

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
    // Filled in before textChanged is connected, so taking over the model's search does not write
    // it straight back.
    search_->setText(qs(model.search()));
    follow_ = new QCheckBox(QStringLiteral("再生に追従"), this);
    follow_->setChecked(true);
    jump_ = new QPushButton(QIcon::fromTheme(QStringLiteral("zoom-fit-best")),
                            QStringLiteral("再生位置へ"), this);
    jump_->setEnabled(false);
    count_ = plainLabel(QString(), this);
    count_->setObjectName(QStringLiteral("transcript.matchCount"));
    tools->addWidget(search_, 1);
    tools->addWidget(count_);
    tools->addWidget(follow_);
    tools->addWidget(jump_);
    layout->addLayout(tools);
    // Replacing, while there is a search.
    replaceRow_ = new QWidget(this);
    auto* replacing = new QHBoxLayout(replaceRow_);
    replacing->setContentsMargins(0, 0, 0, 0);
    replacing->setSpacing(10);
    replace_ = new QLineEdit(replaceRow_);
    replace_->setObjectName(QStringLiteral("transcript.replace"));
    replace_->setPlaceholderText(QStringLiteral("置換後の文字列"));
    replace_->setAccessibleName(QStringLiteral("置換後の文字列"));
    replace_->setAcceptDrops(false);
    replaceOne_ = new QPushButton(QStringLiteral("置換"), replaceRow_);
    replaceAll_ = new QPushButton(QStringLiteral("すべて置換"), replaceRow_);
    // Room for its placeholder, also in a narrow window.
    replace_->setMinimumWidth(
        replace_->fontMetrics().horizontalAdvance(QStringLiteral("置換後の文字列")) + 24);
    highlight_ = new QCheckBox(QStringLiteral("強調表示"), replaceRow_);
    highlight_->setToolTip(
        QStringLiteral("一致する行に絞らず、すべての行を表示して一致を強調します"));
    replacing->addWidget(replace_, 1);
    replacing->addWidget(replaceOne_);
    replacing->addWidget(replaceAll_);
    replacing->addWidget(highlight_);
    layout->addWidget(replaceRow_);
    connect(replaceOne_, &QPushButton::clicked, this, &TranscriptPane::replaceCurrent);
    connect(replaceAll_, &QPushButton::clicked, this, &TranscriptPane::replaceAll);
    // Switching between filtered and highlighted rows changes what is listed, so the current match
    // is forgotten, then the rows are measured and laid out again before the active row is marked
    // among them.
    connect(highlight_, &QCheckBox::toggled, this, [this](bool on) {
        rows_->setHighlighting(on);
        matchIndex_.reset();
        delegate_->invalidateSizes();
        list_->doItemsLayout();
        markActiveCurrent();
        updateStates();
    });

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("transcript.timeline"));
    list_->setAccessibleName(QStringLiteral("transcript.timeline"));
    // A bar that came and went would change the width of the viewport, and with it the wrapping
    // and height of the rows.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing starts only through editRow, which first asks whether the job may change.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The active row moves the current item; the pane alone decides what to scroll to.
    list_->setAutoScroll(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Wrapped rows differ in height, so scrolling goes by pixels. The bar's value, which
    // linesChanged saves and restores, is therefore a pixel offset and not a row number.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setResizeMode(QListView::Adjust);
    list_->setWordWrap(true);
    list_->setMouseTracking(true);
    list_->setAcceptDrops(false);
    // At least a row or so in a short window; the list takes whatever height there is.
    list_->setMinimumHeight(48);
    rows_ = new TranscriptRowsModel(this);
    delegate_ = new TranscriptRowDelegate(presentation_, this);
    list_->setItemDelegate(delegate_);
    // The model may already hold a search when the pane is made, so the rows start out filtered by
    // it.
    rows_->setFilter(search_->text());
    rows_->setLines(&model_.lines());
    // The labels as the rows show them, names the user gave included.
    rows_->setSpeakerLabels([this](std::optional<std::int64_t> speaker) -> std::optional<QString> {
        const auto label = TranscriptBuilder::speakerLabel(presentation_.job, speaker);
        return label ? std::optional<QString>(qs(*label)) : std::nullopt;
    });
    list_->setModel(rows_);
    layout->addWidget(list_, 1);
    // A child of the viewport, so that it lies over the empty list. No layout manages it there:
    // its geometry is set by hand when the viewport is resized and in updateStates.
    empty_ = plainLabel(QString(), list_->viewport());
    empty_->setObjectName(QStringLiteral("transcript.empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    setTextColor(empty_, secondaryColor(this));

    undo_ = new QAction(QStringLiteral("元に戻す"), this);
    undo_->setShortcut(QKeySequence::Undo);
    redo_ = new QAction(QStringLiteral("やり直す"), this);
    // Both keys spelled out: the platform's standard redo key is one of them, and an
    // action that holds a key twice makes it ambiguous (the key then does nothing).
    redo_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    copy_ = new QAction(QStringLiteral("コピー"), this);
    copy_->setShortcut(QKeySequence::Copy);
    copyAll_ = new QAction(QStringLiteral("すべてコピー"), this);
    merge_ = new QAction(QStringLiteral("次の行と結合"), this);
    merge_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    insert_ = new QAction(QStringLiteral("行を挿入"), this);
    insert_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return));
    retime_ = new QAction(QStringLiteral("時刻を調整…"), this);
    retime_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // One keyboard step of a row's time: which boundary it moves (the end when end is true, else
    // the start) and by how many seconds, negative for earlier.
    struct Nudge {
        const char* text;
        QKeyCombination key;
        bool end;
        double by;
    };
    for (const Nudge& n :
         {Nudge{"開始を早める", Qt::ALT | Qt::Key_Left, false, -kRetimeStep},
          Nudge{"開始を遅らせる", Qt::ALT | Qt::Key_Right, false, kRetimeStep},
          Nudge{"終了を早める", Qt::ALT | Qt::SHIFT | Qt::Key_Left, true, -kRetimeStep},
          Nudge{"終了を遅らせる", Qt::ALT | Qt::SHIFT | Qt::Key_Right, true, kRetimeStep}}) {
        auto* action = new QAction(QString::fromUtf8(n.text), this);
        action->setShortcut(QKeySequence(n.key));
        // The fields are captured by value because n refers to an element of a temporary list that
        // is gone after the loop.
        connect(action, &QAction::triggered, this,
                [this, end = n.end, by = n.by] { nudge(end, by); });
        nudges_ << action;
    }
    // A shortcut works only for an action that has been added to a widget. With this context it
    // acts while the focus is in the pane or in one of its children, and not elsewhere in the
    // window.
    for (QAction* action : editActions()) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(merge_, &QAction::triggered, this, [this] {
        onCurrentRow([this](std::int64_t id) {
            if (model_.checkEditable()) model_.mergeLineWithNext(id);
        });
    });
    connect(insert_, &QAction::triggered, this, [this] {
        onCurrentRow([this](std::int64_t id) {
            // The id was taken before a possibly open editor was saved. Saving an emptied row can
            // shorten the lines, hence the range check here, at the time of running.
            const auto& lines = model_.lines();
            if (!model_.checkEditable() || static_cast<std::size_t>(id) >= lines.size()) return;
            // Over the pause after the row, up to 2 s; half a second where there is none.
            const TranscriptLine& line = lines[static_cast<std::size_t>(id)];
            // For a row that ends at 10.0, the new one ends at 12.0 if nothing follows, and at
            // 10.8 if the next row starts there. If the next starts at 10.1, the pause of 0.1 is
            // below 0.2 and the new row ends at 10.5.
            double end = line.end + 2;
            if (static_cast<std::size_t>(id) + 1 < lines.size())
                end = std::min(end, lines[static_cast<std::size_t>(id) + 1].start);
            if (end - line.end < 0.2) end = line.end + 0.5;
            const QString placeholder = QStringLiteral("（追加）");
            if (!model_.insertLineAfter(id, placeholder.toStdString(), line.end, end)) return;
            // The inserted line takes the id after its predecessor. This counts on rows_ being
            // rebuilt by the time insertLineAfter returns; where the line has no row in the list,
            // no editor opens.
            if (const auto row = rows_->rowOfId(id + 1)) {
                editRow(*row);
                if (auto* editor =
                        qobject_cast<QPlainTextEdit*>(list_->indexWidget(rows_->index(*row)))) {
                    editor->selectAll();  // typing replaces the placeholder
                }
            }
        });
    });
    connect(retime_, &QAction::triggered, this, [this] {
        onCurrentRow([this](std::int64_t id) {
            if (const auto row = rows_->rowOfId(id)) askRowTimes(*row);
        });
    });
    connect(undo_, &QAction::triggered, this, [this] { model_.undoEdit(); });
    connect(redo_, &QAction::triggered, this, [this] { model_.redoEdit(); });
    connect(copy_, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(selectedRowsText()); });
    connect(copyAll_, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(allRowsText()); });
    connect(&model_, &TranscribeModel::editHistoryChanged, this, &TranscriptPane::updateStates);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TranscriptPane::updateStates);
    // The signal carries only the index, so the place of the click comes from doubleClickedAt_,
    // which the event filter notes before the view handles the event.
    connect(list_, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { editRow(index.row(), doubleClickedAt_); });
    connect(list_, &QListView::customContextMenuRequested, this, &TranscriptPane::showContextMenu);
    delegate_->setCommitCallback([this](const QModelIndex& index, const QString& text, bool next) {
        const TranscriptLine* line = rows_->lineAt(index.row());
        if (!line) return;
        // After the editor has closed: the correction rebuilds the rows.
        QPointer<TranscriptPane> pane(this);
        // Everything the queued call needs is copied out now, because line points into data that
        // may have been replaced by the time it runs.
        const std::int64_t id = line->id;
        const bool changed = text != qs(line->text);
        const std::string corrected = text.toStdString();
        QMetaObject::invokeMethod(
            this,
            [pane, id, changed, next, corrected] {
                if (!pane) return;
                // An emptied text takes its row away. Emptying row 4 makes the old row 5 the new
                // row 4, so editing goes on at id 4; after an ordinary change it goes on at id 5.
                const bool removed = changed && corrected.empty();
                // Unchanged text never reaches the model, and when a correction returns false the
                // next row is not opened either.
                if (changed && !pane->model_.correctLine(id, corrected)) return;
                if (!next) return;
                // The row after the corrected one: the same id once an emptied row has
                // gone, the next one otherwise (ids are positions in the rows).
                const std::int64_t nextId = removed ? id : id + 1;
                if (const auto row = pane->rows_->rowOfId(nextId)) pane->editRow(*row);
            },
            Qt::QueuedConnection);
    });

    delegate_->setSplitCallback([this](const QModelIndex& index, const QString& text, int caret) {
        const TranscriptLine* line = rows_->lineAt(index.row());
        if (!line) return;
        const std::int64_t id = line->id;
        const std::string all = text.toStdString();
        // The caret counts UTF-16 units, while the split position counts bytes of the UTF-8
        // string. In "あいう" a caret of 2 becomes 6, since each of these characters takes three
        // bytes.
        const std::size_t at = static_cast<std::size_t>(text.left(caret).toUtf8().size());
        QPointer<TranscriptPane> pane(this);
        QMetaObject::invokeMethod(
            this,
            [pane, id, all, at] {
                if (pane && pane->model_.checkEditable()) pane->model_.splitLine(id, all, at);
            },
            Qt::QueuedConnection);
    });

    // Each watched object is there for its own events: the viewport for the wheel, double clicks
    // and resizing, the list for keys, the bar for the wheel, and the search field for Return and
    // Down.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    list_->verticalScrollBar()->installEventFilter(this);
    search_->installEventFilter(this);
    // Every action of the bar comes from the user (dragging, clicking, the wheel over
    // it); the pane's own scrolls set the value without an action.
    connect(list_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        if (!scrollingByPane_) userScrolled();
    });

    for (auto clicked :
         {&TranscriptRowDelegate::timeClicked, &TranscriptRowDelegate::textClicked}) {
        connect(delegate_, clicked, this, [this](const QModelIndex& index) {
            if (const TranscriptLine* line = rows_->lineAt(index.row())) playFromLine(*line);
        });
    }
    connect(
        delegate_, &TranscriptRowDelegate::speakerClicked, this, [this](const QModelIndex& index) {
            const TranscriptLine* line = rows_->lineAt(index.row());
            // A click on the name does nothing for a row without a speaker, while the job is busy,
            // or when the pane was given an empty callback.
            if (!line || !line->speaker || model_.jobBusy(presentation_.job.id) || !rename_) return;
            const auto label = TranscriptBuilder::speakerLabel(presentation_.job, line->speaker);
            if (label) rename_(*line->speaker, qs(*label));
        });

    // Typing only tells the model. The rows are filtered when searchChanged comes back, so a
    // search set from elsewhere, as in jumpToActive, takes the same path.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setSearch(text.toStdString()); });
    connect(&model_, &TranscribeModel::searchChanged, this, &TranscriptPane::searchChanged);
    connect(&model_, &TranscribeModel::linesChanged, this, &TranscriptPane::linesChanged);
    for (auto signal : {&TranscribeModel::busyChanged, &TranscribeModel::queueChanged,
                        &TranscribeModel::progressChanged}) {
        connect(&model_, signal, this, [this] {
            const bool busy = model_.jobBusy(presentation_.job.id);
            if (busy == presentation_.busy) return;
            presentation_.busy = busy;
            list_->viewport()->update();
        });
    }
    connect(follow_, &QCheckBox::toggled, this, &TranscriptPane::setFollowsPlayback);
    connect(jump_, &QPushButton::clicked, this, &TranscriptPane::jumpToActive);

    connect(&model_.player(), &MediaPlayer::positionChanged, this, &TranscriptPane::refreshActive);
    connect(&model_.player(), &MediaPlayer::stateChanged, this, &TranscriptPane::refreshActive);
    updateStates();
}

// Takes over the job's new values, such as speaker names. The rows learn of the labels first,
// because labels count as matches and updateStates shows the count; longer or shorter names may
// also change row heights, so sizes and layout are redone.
void TranscriptPane::setJob(const Job& job) {
    presentation_.job = job;
    rows_->labelsChanged();
    updateStates();
    delegate_->invalidateSizes();
    list_->doItemsLayout();
    list_->viewport()->update();
}

// Rebuilds the playback index and catches up with the player. refreshActive scrolls only when the
// active row has changed, so the explicit scroll is needed to centre a row that is still the same
// one.
void TranscriptPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    index_ = TranscriptPlaybackIndex(model_.lines());
    refreshActive();
    scrollToActive(presentation_.activeID);
}

// Runs after the model's lines have changed. It notes the scroll position and the ids of the
// current and selected rows, swaps in the new lines, puts these back, and only then works out the
// active row from a fresh index.
void TranscriptPane::linesChanged() {
    // Keep the user's place in the list across the rebuild: where it is scrolled to, and
    // the current and selected rows by their ids (an edit keeps the ids up to its row).
    const int position = list_->verticalScrollBar()->value();
    QItemSelectionModel* selection = list_->selectionModel();
    const auto current = rows_->idAt(list_->currentIndex().row());
    std::vector<std::int64_t> selected;
    for (const QModelIndex& index : selection->selectedIndexes()) {
        if (const auto id = rows_->idAt(index.row())) selected.push_back(*id);
    }
    // The layout has to follow the new lines and come before the scroll position is restored: a
    // scroll bar clamps its value to its present range, which is known only once the rows are laid
    // out.
    delegate_->invalidateSizesFrom(rows_->setLines(&model_.lines()));
    list_->doItemsLayout();
    // A row that has gone (the last one emptied) hands its place to the last row.
    auto rowOf = [this](std::int64_t id) -> std::optional<int> {
        // With five lines, ids 0 to 4, emptying the last leaves ids 0 to 3. The kept id 4 then
        // becomes min(4, 3) = 3, the new last row. With no lines left there is nothing to select.
        const auto& lines = model_.lines();
        if (lines.empty()) return std::nullopt;
        return rows_->rowOfId(std::min<std::int64_t>(id, std::int64_t(lines.size()) - 1));
    };
    QItemSelection kept;
    for (const std::int64_t id : selected) {
        if (const auto row = rowOf(id)) kept.select(rows_->index(*row), rows_->index(*row));
    }
    selection->select(kept, QItemSelectionModel::ClearAndSelect);
    if (const auto row = current ? rowOf(*current) : std::nullopt) {
        // NoUpdate moves the current row without touching the selection restored just before.
        selection->setCurrentIndex(rows_->index(*row), QItemSelectionModel::NoUpdate);
    }
    scrollingByPane_ = true;
    list_->verticalScrollBar()->setValue(position);
    scrollingByPane_ = false;
    // The index must match the new lines before it is asked for the active row. markActiveCurrent
    // is called as well because refreshActive does nothing when the id is unchanged, although the
    // row of that id may have moved.
    index_ = TranscriptPlaybackIndex(model_.lines());
    refreshActive();
    markActiveCurrent();
    updateStates();
}

void TranscriptPane::searchChanged() {
    const QString text = qs(model_.search());
    if (search_->text() != text) {
        // Without the blocker, setText would emit textChanged and call setSearch again while its
        // own change is being handled.
        const QSignalBlocker blocker(search_);
        search_->setText(text);
    }
    const QString before = rows_->filter();
    // Filters are compared in trimmed form, so a space typed after the query does not lose the
    // current match. A truly different query does, because match numbers count only within one
    // query.
    const QString trimmed = rows_->setFilter(text);
    if (trimmed != before) matchIndex_.reset();
    markActiveCurrent();
    updateStates();
    list_->viewport()->update();
    // Clearing the search brings all rows back, and the place the list was left at means little
    // among them. If playback is followed, the active row is centred again.
    if (trimmed != before && trimmed.isEmpty()) scrollToActive(presentation_.activeID);
}

// Runs on each change of the player's position, so it goes on only when the row differs. Both
// sides are optional: moving from a row to no row is a change too.
void TranscriptPane::refreshActive() {
    const auto id = index_.activeRow(model_.player().position());
    if (id != presentation_.activeID) setActiveID(id);
}

// The id is stored first because markActiveCurrent reads it from presentation_. Both the old and
// the new row are repainted, so the old one loses its mark.
void TranscriptPane::setActiveID(std::optional<std::int64_t> id) {
    const auto previous = presentation_.activeID;
    presentation_.activeID = id;
    jump_->setEnabled(id.has_value());
    updateRow(previous);
    updateRow(id);
    markActiveCurrent();
    scrollToActive(id);
}

void TranscriptPane::markActiveCurrent() {
    // Not while an editor is open: moving the current row would close it; nor while the
    // user has rows selected: the keys move on from the user's row, not the spoken one.
    if (delegate_->editing().isValid()) return;
    QItemSelectionModel* selection = list_->selectionModel();
    if (selection->hasSelection()) return;
    const auto row =
        presentation_.activeID ? rows_->rowOfId(*presentation_.activeID) : std::nullopt;
    // Sets the current row without selecting it. If it were selected, the check for a selection
    // above would hold from then on and the current row would stop moving with playback.
    if (row) selection->setCurrentIndex(rows_->index(*row), QItemSelectionModel::NoUpdate);
}

void TranscriptPane::updateRow(std::optional<std::int64_t> id) {
    if (!id) return;
    if (const auto row = rows_->rowOfId(*id)) list_->update(rows_->index(*row));
}

// Centres the row, but only while playback is followed and no search is set, so that search
// results are not scrolled away under the user. A search of spaces alone counts as none. An id
// without a row in the list is ignored.
void TranscriptPane::scrollToActive(std::optional<std::int64_t> id) {
    if (!followsPlayback_) return;
    if (!QString::fromStdString(model_.search()).trimmed().isEmpty()) return;
    if (!id) return;
    const auto row = rows_->rowOfId(*id);
    if (!row) return;
    // While the flag is set, actions of the scroll bar are not taken for the user's, so this
    // scroll cannot switch following off.
    scrollingByPane_ = true;
    list_->scrollTo(rows_->index(*row), QAbstractItemView::PositionAtCenter);
    scrollingByPane_ = false;
}

// Called by the checkbox and by the code, and keeps the two in step. The early return ends
// repeated calls, and the blocker stops the box from calling back when the change came from
// elsewhere.
void TranscriptPane::setFollowsPlayback(bool follows) {
    if (follows == followsPlayback_) return;
    followsPlayback_ = follows;
    if (follow_->isChecked() != follows) {
        const QSignalBlocker blocker(follow_);
        follow_->setChecked(follows);
    }
    if (follows) scrollToActive(presentation_.activeID);
}

// The search goes first, since scrollToActive does nothing while there is one. The last call is
// needed when following was already on, because setFollowsPlayback then returns without scrolling.
void TranscriptPane::jumpToActive() {
    model_.setSearch({});
    setFollowsPlayback(true);
    scrollToActive(presentation_.activeID);
}

// Moving the list by hand ends following, or the next active row would pull it back. The checkbox
// or the jump button turns it on again.
void TranscriptPane::userScrolled() {
    setFollowsPlayback(false);
}

// Moves to the next or previous match across all listed rows, wrapping at both ends. It starts
// from the current match if its row is still the one selected, else from the user's selection,
// else from the first or last match.
void TranscriptPane::stepMatch(bool forward) {
    const std::size_t total = rows_->matchCount();
    const int count = rows_->rowCount();
    if (rows_->filter().isEmpty() || total == 0 || count == 0) return;
    // Where each row's matches begin among all of them.
    std::vector<std::size_t> begins(static_cast<std::size_t>(count) + 1, 0);
    for (int row = 0; row < count; ++row) {
        // Running totals: rows with 2, 0 and 3 matches give 0, 2, 2, 5, so row r holds the matches
        // from begins[r] up to, but not including, begins[r + 1].
        begins[static_cast<std::size_t>(row) + 1] =
            begins[static_cast<std::size_t>(row)] + rows_->matchesIn(row);
    }
    const QModelIndexList selected = list_->selectionModel()->selectedRows();
    std::size_t next = forward ? 0 : total - 1;
    // The remembered match counts only while its row alone is selected. Once the user has selected
    // something else, the step starts from there.
    if (matchIndex_ && *matchIndex_ < total && selected.size() == 1 &&
        selected.front().row() == rowOfMatch(*matchIndex_)) {
        // On from the current match, around at the ends.
        next = forward ? (*matchIndex_ + 1) % total : (*matchIndex_ + total - 1) % total;
    } else if (!selected.isEmpty()) {
        // From the rows the user selected: the first match after them, or the last before.
        int from = selected.front().row();
        for (const QModelIndex& index : selected) {
            from = forward ? std::max(from, index.row()) : std::min(from, index.row());
        }
        // With rows of 2, 0 and 3 matches and row 1 selected, both values are 2. Forward gives
        // match 2, the first of row 2; backward gives (2 + 5 - 1) % 5 = 1, the last of row 0.
        // Adding total before subtracting keeps the unsigned value from going below zero.
        const std::size_t after = begins[static_cast<std::size_t>(from) + 1];
        const std::size_t before = begins[static_cast<std::size_t>(from)];
        next = forward ? after % total : (before + total - 1) % total;
    }
    selectMatch(next);
}

// Finds the row of a match by taking off each row's count in turn. With 2, 0 and 3 matches, match
// 3 leaves 1 after the first two rows, which is row 2 with within = 1. A match number at or beyond
// the total gives rowCount(), which is no row, so callers check the range first.
int TranscriptPane::rowOfMatch(std::size_t match, std::size_t* within) const {
    int row = 0;
    for (; row < rows_->rowCount() && match >= rows_->matchesIn(row); ++row) {
        match -= rows_->matchesIn(row);
    }
    if (within) *within = match;
    return row;
}

// The match is stored before the selection changes, because that change already runs updateStates.
// The call at the end covers a second match in the same row, where the selection stays as it is
// and sends no signal. Selecting this row alone is also what lets stepMatch go on from here.
void TranscriptPane::selectMatch(std::size_t match) {
    matchIndex_ = match;
    const QModelIndex index = rows_->index(rowOfMatch(match));
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollingByPane_ = true;
    list_->scrollTo(index, QAbstractItemView::EnsureVisible);
    scrollingByPane_ = false;
    updateStates();
}

// Edits can leave matchIndex_ beyond the last match. Such a number is treated as no current match
// here.
std::optional<std::size_t> TranscriptPane::currentMatch() const {
    if (!matchIndex_ || *matchIndex_ >= rows_->matchCount()) return std::nullopt;
    return matchIndex_;
}

// Replaces the current match and moves on to the next. With no current match it only selects one,
// so the user sees what will change before it does.
void TranscriptPane::replaceCurrent() {
    const QString query = rows_->filter();
    if (query.isEmpty() || rows_->matchCount() == 0) return;
    if (!currentMatch()) {
        stepMatch(true);
        return;  // the first press shows what the next replaces
    }
    std::size_t skip = 0;
    const TranscriptLine* line = rows_->lineAt(rowOfMatch(*matchIndex_, &skip));
    if (!line || !model_.checkEditable()) return;
    const QString replacement = replace_->text();
    QString text = qs(line->text);
    // The row's matches: those of its text first, then those of its speaker's label.
    qsizetype at = -1;
    // Walks to the match numbered skip, starting each search after the previous hit. For "ab" in
    // "ab cab", skip 1 finds 0, then searches from 2 and finds 4. If the text runs out first, at
    // is -1 and the match lies in the speaker's label.
    for (std::size_t k = 0; k <= skip; ++k) {
        at = text.indexOf(query, at < 0 ? 0 : at + query.size(), Qt::CaseInsensitive);
        if (at < 0) break;
    }
    const std::size_t replaced = *matchIndex_;
    if (at >= 0) {
        text.replace(at, query.size(), replacement);
        model_.correctLine(line->id, text.toStdString());
    } else if (line->speaker) {
        // This renames the speaker, not just the label of this one row.
        renameMatching(*line->speaker, query, replacement);
    }
    // The next match takes the replaced one's place, after the replacement when that
    // holds the query too.
    const std::size_t total = rows_->matchCount();
    if (total == 0) {
        matchIndex_.reset();
        updateStates();
        return;
    }
    // Take match index 3 of 5. If the replacement lacks the query, four remain and index 3 is
    // already the next one. If it is the query in other letter case, five remain and the step goes
    // to (3 + 1) % 5 = 4.
    const bool holds = TranscriptRowsModel::occurrences(replacement, query) > 0;
    selectMatch((replaced + (holds ? 1 : 0)) % total);
}

// Works on the label as shown, so a speaker the user never named gets a name when the label
// matches. A label without the query is left alone, which lets replaceAll pass every speaker it
// met.
void TranscriptPane::renameMatching(std::int64_t speaker, const QString& query,
                                    const QString& replacement) {
    const auto label = TranscriptBuilder::speakerLabel(presentation_.job, speaker);
    if (!label) return;
    QString name = qs(*label);
    if (!name.contains(query, Qt::CaseInsensitive)) return;
    name.replace(query, replacement, Qt::CaseInsensitive);
    model_.setSpeakerName(speaker, name.toStdString());
}

// Goes through all of the model's lines and not just the listed rows, then through the names of
// the speakers found in them.
void TranscriptPane::replaceAll() {
    const QString query = rows_->filter();
    if (query.isEmpty() || rows_->matchCount() == 0 || !model_.checkEditable()) return;
    const QString replacement = replace_->text();
    // The texts are gathered first and applied after the loop, because a correction changes the
    // very lines being iterated.
    std::vector<std::pair<std::int64_t, std::string>> texts;
    // A set, so a speaker with many lines is renamed once. Repeating the rename could replace
    // again inside a replacement that holds the query.
    std::set<std::int64_t> speakers;
    for (const TranscriptLine& line : model_.lines()) {
        QString text = qs(line.text);
        if (text.contains(query, Qt::CaseInsensitive)) {
            text.replace(query, replacement, Qt::CaseInsensitive);
            texts.emplace_back(line.id, text.toStdString());
        }
        if (line.speaker) speakers.insert(*line.speaker);
    }
    // Every text in one correction (one undo), then the speakers' names.
    if (!texts.empty()) model_.correctLines(texts);
    for (const std::int64_t speaker : speakers) renameMatching(speaker, query, replacement);
    matchIndex_.reset();
    updateStates();
}

// Returning true swallows an event; whatever reaches the end goes on to its widget. Wheel turns
// and double clicks are only noted on the way.
bool TranscriptPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == search_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return steps forward, Shift+Return back.
            stepMatch(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier) {
            // On to the rows, from the keyboard: the current row, or the first.
            if (!list_->currentIndex().isValid() && rows_->rowCount() > 0)
                list_->setCurrentIndex(rows_->index(0));
            list_->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick && watched == list_->viewport()) {
        doubleClickedAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    }
    if (event->type() == QEvent::Wheel &&
        (watched == list_->viewport() || watched == list_->verticalScrollBar())) {
        userScrolled();
    } else if (event->type() == QEvent::KeyPress && watched == list_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only with no editor open, so that Return does not start a new edit in the middle of one.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
             key->key() == Qt::Key_F2) &&
            !delegate_->editing().isValid()) {
            editRow(list_->currentIndex().row());
            return true;
        }
        // Letters do not jump to the rows they begin (the list's own keyboard search):
        // a row is corrected in its editor, and a slip of the keys must not move the row.
        const QString text = key->text();
        // Space is let through because isScrollKey takes it below, and combinations with Ctrl, Alt
        // or Meta because they may be shortcuts.
        if (!text.isEmpty() && text.front().isPrint() && key->key() != Qt::Key_Space &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            return true;
        }
        // The filter sees the key before the list has moved its current row. The scroll is
        // therefore queued, to run when the list has handled the key.
        if (isScrollKey(key->key())) {
            userScrolled();
            // The list does not scroll to its current item by itself (autoScroll is off
            // so that playback moving it never scrolls): the keys the user moves it with do.
            QMetaObject::invokeMethod(
                list_, [list = list_] { list->scrollTo(list->currentIndex()); },
                Qt::QueuedConnection);
        }
    } else if (event->type() == QEvent::Resize && watched == list_->viewport()) {
        empty_->setGeometry(list_->viewport()->rect().adjusted(20, 20, -20, -20));
    }
    return QWidget::eventFilter(watched, event);
}

// Works out visibility, texts and enabled states afresh from the model, the rows and the
// selection. It keeps nothing between calls, so handlers simply call it after their change.
void TranscriptPane::updateStates() {
    const bool searching = !rows_->filter().isEmpty();
    count_->setVisible(searching);
    // "9 行（11 件）": the rows that hold the query, and how often it occurs in them.
    std::size_t matchingRows = 0;
    for (int row = 0; row < rows_->rowCount(); ++row) matchingRows += rows_->matchesIn(row) > 0;
    if (!searching) {
        count_->clear();
    } else if (const auto match = currentMatch()) {
        // Matches are counted from 0 inside and from 1 on screen: match 0 of 11 reads "1 / 11".
        count_->setText(QStringLiteral("%1 / %2")
                            .arg(qulonglong(*match + 1))
                            .arg(qulonglong(rows_->matchCount())));
    } else {
        count_->setText(QStringLiteral("%1 行（%2 件）")
                            .arg(qulonglong(matchingRows))
                            .arg(qulonglong(rows_->matchCount())));
    }
    replaceRow_->setVisible(searching);
    const bool editable = !presentation_.busy && rows_->matchCount() > 0;
    replaceOne_->setEnabled(editable);
    replaceAll_->setEnabled(editable);
    // An empty list has two causes, nothing transcribed yet or nothing matching, and the first is
    // tested first. With rows present the old text stays, as the label is hidden.
    if (model_.lines().empty()) {
        empty_->setText(QStringLiteral("まだ文字起こしされた部分はありません"));
    } else if (rows_->rowCount() == 0) {
        empty_->setText(QStringLiteral("一致する行はありません"));
    }
    empty_->setGeometry(list_->viewport()->rect().adjusted(20, 20, -20, -20));
    empty_->setVisible(rows_->rowCount() == 0);
    undo_->setEnabled(model_.canUndoEdit());
    redo_->setEnabled(model_.canRedoEdit());
    copy_->setEnabled(list_->selectionModel()->hasSelection());
    copyAll_->setEnabled(!model_.lines().empty());
}

// An exception from the exporter becomes an empty string here, because Qt does not support
// exceptions passing through its signal and event handling.
QString TranscriptPane::rowsText(const std::vector<TranscriptLine>& lines) const {
    if (lines.empty()) return {};
    try {
        return qs(TranscriptExporter::rowsText(presentation_.job, lines));
    } catch (...) {
        return {};
    }
}

// The selection model lists indexes in no promised order, so they are sorted by row for the copied
// text to read from top to bottom.
QString TranscriptPane::selectedRowsText() const {
    QModelIndexList selected = list_->selectionModel()->selectedIndexes();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<TranscriptLine> lines;
    for (const QModelIndex& index : selected) {
        if (const TranscriptLine* line = rows_->lineAt(index.row())) lines.push_back(*line);
    }
    return rowsText(lines);
}

QString TranscriptPane::allRowsText() const {
    return rowsText(model_.lines());
}

// Opens the editor on a row if the job may change. The call to edit works although the edit
// triggers are off, since those concern only what the view starts by itself. The optional point is
// in viewport coordinates.
void TranscriptPane::editRow(int row, std::optional<QPoint> at) {
    const QModelIndex index = rows_->index(row);
    if (!index.isValid()) return;
    if (!model_.checkEditable()) return;
    list_->setCurrentIndex(index);
    list_->edit(index);
    // The editor holds the row's text with the caret at its end; a click puts it where
    // the click was (the editor lies over the text with the same font).
    auto* editor = qobject_cast<QPlainTextEdit*>(list_->indexWidget(index));
    // The editor's geometry and the click share the list viewport's coordinates, while
    // cursorForPosition wants them relative to the editor's own viewport. A click outside the
    // editor, say on the time, leaves the caret where it was.
    if (editor && at && editor->geometry().contains(*at)) {
        editor->setTextCursor(
            editor->cursorForPosition(editor->viewport()->mapFrom(list_->viewport(), *at)));
    }
}

// The constructor gives its shortcut context to, and adds to the pane, just the actions listed
// here, so a new action with a shortcut belongs in this list.
QList<QAction*> TranscriptPane::editActions() const {
    QList<QAction*> actions{undo_, redo_, copy_, copyAll_, merge_, insert_, retime_};
    actions << nudges_;
    return actions;
}

// Runs fn with the current row's id once an open editor has been saved. Queued calls to the same
// object run in the order they were posted, so the correction posted by finishEditing comes before
// fn. That correction may remove a line, so fn has to check the id against the lines again.
void TranscriptPane::onCurrentRow(std::function<void(std::int64_t id)> fn) {
    const auto id = rows_->idAt(list_->currentIndex().row());
    if (!id) return;
    // An open editor's text is saved first (its correction is queued): this comes after.
    delegate_->finishEditing(list_);
    QPointer<TranscriptPane> pane(this);
    QMetaObject::invokeMethod(
        this,
        [pane, fn = std::move(fn), id = *id] {
            if (pane) fn(id);
        },
        Qt::QueuedConnection);
}

void TranscriptPane::nudge(bool end, double by) {
    onCurrentRow([this, end, by](std::int64_t id) {
        const auto& lines = model_.lines();
        if (static_cast<std::size_t>(id) >= lines.size() || !model_.checkEditable()) return;
        const TranscriptLine& line = lines[static_cast<std::size_t>(id)];
        // In whole steps, so that repeated presses land on round times.
        const auto step = [](double t) { return std::round(t / kRetimeStep) * kRetimeStep; };
        // If the step were 0.1, a start of 1.234 moved later would be 1.334, which rounds to 13
        // steps, or 1.3. The start stops at 0, and the boundary that is not being moved is passed
        // on unrounded.
        const double start = end ? line.start : std::max(0.0, step(line.start + by));
        const double stop = end ? step(line.end + by) : line.end;
        model_.retimeLine(id, start, stop);
    });
}

// Returns at once: open shows the dialog without waiting for an answer, and the times are applied
// when it is accepted. The dialog deletes itself on closing, so the returned pointer must not be
// kept beyond that. It is null when there is no such row or the job may not change.
QDialog* TranscriptPane::askRowTimes(int row) {
    const TranscriptLine* line = rows_->lineAt(row);
    if (!line || !model_.checkEditable()) return nullptr;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("transcript.times"));
    dialog->setWindowTitle(QStringLiteral("時刻を調整"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout(dialog);
    const auto field = [dialog](double value, const char* name) {
        auto* box = new QDoubleSpinBox(dialog);
        box->setObjectName(QString::fromUtf8(name));
        // Decimals and range must be set before the value, which the box rounds and clamps as it
        // is set. With the defaults, 150.125 would be cut to 99.99.
        box->setDecimals(3);
        box->setRange(0, 1e7);
        box->setSingleStep(kRetimeStep);
        box->setSuffix(QStringLiteral(" 秒"));
        box->setValue(value);
        return box;
    };
    QDoubleSpinBox* start = field(line->start, "startField");
    QDoubleSpinBox* end = field(line->end, "endField");
    form->addRow(QStringLiteral("開始"), start);
    form->addRow(QStringLiteral("終了"), end);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The line's id is kept and not its pointer, since the lines may be replaced while the dialog
    // is open.
    const std::int64_t id = line->id;
    connect(dialog, &QDialog::accepted, this,
            [this, id, start, end] { model_.retimeLine(id, start->value(), end->value()); });
    dialog->open();
    return dialog;
}

// A click on an unselected row selects that row alone. A click inside the selection keeps it, so
// that copying takes all the selected rows.
void TranscriptPane::showContextMenu(const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    if (!index.isValid()) return;
    if (!list_->selectionModel()->isSelected(index)) {
        list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }
    if (auto menu = rowMenu(index.row())) menu->exec(list_->viewport()->mapToGlobal(at));
}

// Builds the menu for a row, or returns null when there is none. The caller owns it. Most entries
// are the same QAction objects the shortcuts use, so their enabled states carry over.
std::unique_ptr<QMenu> TranscriptPane::rowMenu(int row) {
    const TranscriptLine* line = rows_->lineAt(row);
    if (!line) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("テキストを修正"), this, [this, row] { editRow(row); });
    menu->addAction(copy_);
    menu->addAction(copyAll_);
    menu->addSeparator();
    for (QAction* action : {merge_, insert_, retime_}) menu->addAction(action);
    const Job& job = presentation_.job;
    if (job.wantsSpeakers) {
        QMenu* speakers = menu->addMenu(QStringLiteral("話者を変更"));
        // The speakers the job knows, and one more for a voice it missed.
        std::int64_t known = job.speakerCount.value_or(0);
        for (const TranscriptLine& each : model_.lines()) {
            known = std::max(known, each.speaker.value_or(0));
        }
        const std::int64_t lineId = line->id;
        // Speakers are numbered from 1. With a speaker count of 2 and a line that already carries
        // 3, known is 3 and the choices are 1 to 4; with nothing known there is the single choice
        // 1.
        for (std::int64_t speaker = 1; speaker <= known + 1; ++speaker) {
            const auto label = TranscriptBuilder::speakerLabel(job, speaker);
            QAction* choice = speakers->addAction(qs(label.value_or(std::string())), this,
                                                  [this, lineId, speaker] {
                                                      if (model_.checkEditable())
                                                          model_.setLineSpeaker(lineId, speaker);
                                                  });
            choice->setCheckable(true);
            // A row without a speaker equals no number, so nothing is ticked for it.
            choice->setChecked(line->speaker == speaker);
        }
    }
    return menu;
}

// Seeks first and plays only once the seek reports that it finished, so no sound comes from the
// old position. The source id is compared again then, because another recording may have been
// loaded in the meantime, and the guarded pointer covers a model that has gone.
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
