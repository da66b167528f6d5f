/*
 * Builds the widget tree once in the constructor, then keeps it in step with the model. Control
 * runs in a loop: a click, list choice or drop calls an action on the model, the model's change
 * signals come back, and the refresh methods read its state afresh and write it into the widgets.
 * showSelection is the hub for what is picked: it moves the list's current row and chooses between
 * the empty page, the waiting page and a job's detail. syncingSelection_ and the signal blockers
 * stop such updates from being taken for the user's own choices. The constructor must build all
 * parts before the first refresh, since the refresh methods use the widgets unchecked.
 */
#include "ui/Content.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "store/FileUrl.h"
#include "ui/Style.h"

namespace kotovane::ui {

// The outline drawn over everything while a drag is over the window.
class DropOutline final : public QWidget {
  public:
    // The outline covers the whole window, so it lets mouse events through to the widgets below
    // and paints no background of its own. It stays hidden until setDragOver shows it.
    explicit DropOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        constexpr qreal kInset = 4, kStroke = 3, kRadius = 10;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(accentColor(this), kStroke);
        painter.setPen(pen);
        // Stroked inside its own edge: the path runs half a stroke in from the inset.
        const QRectF shape = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
        // With an inset of 4 and a stroke of 3, half is 1.5: the path runs 5.5 from the widget's
        // edge and the stroke covers 4 to 7. The path's radius of 8.5 gives the stroke's outer
        // edge the full radius of 10.
        const qreal half = kStroke / 2;
        painter.drawRoundedRect(shape.adjusted(half, half, -half, -half), kRadius - half,
                                kRadius - half);
    }
};

namespace {

// Widths of the sidebar in logical pixels. The minimum and maximum bound the divider's travel; the
// ideal is used at the start and when a folded sidebar is opened again.
constexpr int kSidebarMin = 180, kSidebarIdeal = 245, kSidebarMax = 300;

// The symbol of the empty area: a few bars of a sound wave.
QPixmap waveformPixmap(int size, const QColor& color, qreal ratio) {
    // The bitmap holds physical pixels while the painter below works in logical ones: size 48 at
    // ratio 2 gives 96 × 96 pixels, still drawn on as 48 × 48. Without the ratio set on the pixmap
    // the bars would fill only a quarter of it.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it must be cleared before the bars are painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    constexpr double kHeights[] = {0.3, 0.55, 0.9, 0.65, 1.0, 0.5, 0.75, 0.35, 0.2};
    constexpr int kBars = sizeof kHeights / sizeof kHeights[0];
    // Nine bars in a size of 48 give a step of about 5.33. Each bar takes 60% of its step (3.2)
    // with 20% free on either side, and its corner radius is half its width, so the ends are
    // round.
    const double step = double(size) / kBars;
    for (int i = 0; i < kBars; ++i) {
        // The tallest bar (1.0) is 43.2 high in a size of 48 and starts 2.4 from the top; the
        // shorter ones are centred on the same middle line.
        const double height = kHeights[i] * size * 0.9;
        painter.drawRoundedRect(
            QRectF(i * step + step * 0.2, (size - height) / 2, step * 0.6, height), step * 0.3,
            step * 0.3);
    }
    return pixmap;
}

// Puts a title before a picker. The layout moves the picker into the new row, so hiding the row
// hides both, as refreshOptions does with the speaker count. The title also becomes the picker's
// accessible name.
QWidget* pickerRow(const QString& title, QComboBox* picker, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(title, row));
    layout->addWidget(picker, 1);
    picker->setAccessibleName(title);
    return row;
}

}  // namespace

// The model is held by reference and read from the first build step on. Parts come first, then the
// connections, then one run of each refresh.
Content::Content(TranscribeModel& model, VideoSurfaceFactory surfaces, QWidget* parent)
    : QWidget(parent), model_(model), surfaces_(std::move(surfaces)) {
    // Small enough for a 1366 × 768 screen at twice the scale (683 × 384 points, less the
    // desktop's bars); large enough that the rows keep a readable width. In a short
    // window the library list gives up its room first, then the options scroll; the
    // open button stays in view.
    setMinimumSize(640, 280);
    setAcceptDrops(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    split_ = new QSplitter(Qt::Horizontal, this);
    sidebar_ = buildSidebar();
    sidebar_->setMinimumWidth(kSidebarMin);
    sidebar_->setMaximumWidth(kSidebarMax);
    // The order of adding fixes the splitter's indices: 0 is the sidebar and 1 the detail side.
    // The stretch factors, the collapsing rules and the size lists here and in setSidebarShown
    // depend on it.
    split_->addWidget(sidebar_);
    auto* detailSide = new QWidget(split_);
    auto* detailLayout = new QVBoxLayout(detailSide);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(buildNoticeBar());
    detailStack_ = new QStackedWidget(detailSide);
    detailStack_->addWidget(buildEmptyDetail());
    detailStack_->addWidget(buildWaitingDetail());
    detailLayout->addWidget(detailStack_, 1);
    split_->addWidget(detailSide);
    // When the window grows, the added width goes to the detail; the sidebar keeps its own.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    // The sidebar folds away at the edge; the detail never does.
    split_->setCollapsible(0, true);
    split_->setCollapsible(1, false);
    // This fires on each move of the divider, not just when the sidebar folds or unfolds, so a
    // receiver can get the same value several times. Sizes set by code do not fire splitterMoved,
    // which is why setSidebarShown emits the signal itself.
    connect(split_, &QSplitter::splitterMoved, this,
            [this] { emit sidebarShownChanged(sidebarShown()); });
    // Starts with 245 for the sidebar and 725 for the detail; the splitter fits these to the width
    // it really has.
    split_->setSizes({kSidebarIdeal, 970 - kSidebarIdeal});
    layout->addWidget(split_);

    // A child of the window outside any layout, so that it can lie over the splitter; resizeEvent
    // gives it its size.
    outline_ = new DropOutline(this);

    connect(&model_, &TranscribeModel::libraryChanged, this, &Content::libraryChanged);
    connect(&model_, &TranscribeModel::selectedIDChanged, this, &Content::selectionChanged);
    connect(&model_, &TranscribeModel::busyChanged, this, &Content::refreshEnabling);
    // Each change of an option ends in the same full refresh, so the pickers need no update code
    // of their own and the order in which these signals arrive does not matter.
    connect(&model_, &TranscribeModel::speakersChanged, this, &Content::refreshOptions);
    connect(&model_, &TranscribeModel::languageChanged, this, &Content::refreshOptions);
    connect(&model_, &TranscribeModel::engineChoiceChanged, this, &Content::refreshOptions);
    connect(&model_, &TranscribeModel::speechModelsChanged, this, &Content::refreshOptions);
    connect(&model_, &TranscribeModel::addingSpeechModelChanged, this, &Content::refreshOptions);
    connect(&model_, &TranscribeModel::speakerCountChanged, this, &Content::refreshOptions);
    connect(&model_, &TranscribeModel::messageChanged, this, &Content::refreshStatus);
    connect(&model_, &TranscribeModel::errorChanged, this, &Content::refreshStatus);
    connect(&model_, &TranscribeModel::queueChanged, this, &Content::refreshStatus);
    connect(&model_, &TranscribeModel::windowNoticesChanged, this, &Content::refreshNotices);
    // Waiting files have rows in the list and count as content, so a change of the queue can swap
    // the empty notice for the list or end the display of a waiting file.
    connect(&model_, &TranscribeModel::queueChanged, this, &Content::libraryChanged);

    // The signals above report changes only, so the state the model already has is read once here.
    // Until then the engine picker has no entries and the notice bar has no text.
    libraryChanged();
    refreshOptions();
    refreshEnabling();
    refreshStatus();
    refreshNotices();
}

// Builds the bar without deciding whether it shows. refreshNotices fills it and sets its
// visibility and that of the retry button.
QWidget* Content::buildNoticeBar() {
    noticeBar_ = new QFrame(this);
    noticeBar_->setObjectName(QStringLiteral("notices"));
    auto* layout = new QHBoxLayout(noticeBar_);
    layout->setContentsMargins(16, 8, 12, 8);
    noticeText_ = plainLabel({}, noticeBar_);
    noticeText_->setWordWrap(true);
    noticeText_->setFont(roleFont(FontRole::callout));
    setTextColor(noticeText_, errorColor());
    noticeText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The text takes the spare width and wraps; the buttons are aligned to the top so they stay
    // beside the first line when several notices make the bar tall.
    layout->addWidget(noticeText_, 1);
    noticeRetry_ = new QPushButton(QStringLiteral("もう一度開く"), noticeBar_);
    noticeRetry_->setAccessibleName(QStringLiteral("開けなかったファイルをもう一度開く"));
    layout->addWidget(noticeRetry_, 0, Qt::AlignTop);
    connect(noticeRetry_, &QPushButton::clicked, &model_, &TranscribeModel::reopenRefused);
    noticeDismiss_ = new QPushButton(QStringLiteral("閉じる"), noticeBar_);
    noticeDismiss_->setAccessibleName(QStringLiteral("お知らせを閉じる"));
    layout->addWidget(noticeDismiss_, 0, Qt::AlignTop);
    // The button does not hide the bar itself: the bar changes when the model reports
    // windowNoticesChanged.
    connect(noticeDismiss_, &QPushButton::clicked, &model_, &TranscribeModel::dismissNotices);
    return noticeBar_;
}

// Stacks the heading, the list or its empty notice, the scrolling options and the open button. The
// notice and the list share one place, and libraryChanged shows exactly one of them.
QWidget* Content::buildSidebar() {
    auto* sidebar = new QWidget(this);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(12);

    heading_ = plainLabel(QStringLiteral("ファイル"), sidebar);
    heading_->setFont(roleFont(FontRole::headline));
    heading_->setContentsMargins(14, 0, 0, 0);
    layout->addWidget(heading_);

    emptyLibrary_ = plainLabel(
        QStringLiteral("ファイルはまだありません。開いた音声・動画がここに並びます。"), sidebar);
    emptyLibrary_->setWordWrap(true);
    emptyLibrary_->setContentsMargins(14, 0, 14, 0);
    emptyLibrary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(emptyLibrary_, secondaryColor(this));
    // Both take what the options leave (their own wish is ignored), down to their minimum.
    emptyLibrary_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The same minimum as the list's below, so swapping one for the other leaves the sidebar's
    // least height unchanged.
    emptyLibrary_->setMinimumHeight(2 * 48);
    layout->addWidget(emptyLibrary_, 1);

    library_ = new QListView(sidebar);
    library_->setAccessibleName(QStringLiteral("ファイル"));
    library_->setSelectionMode(QAbstractItemView::SingleSelection);
    library_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    library_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    library_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    library_->setResizeMode(QListView::Adjust);
    library_->setContextMenuPolicy(Qt::CustomContextMenu);
    library_->setFrameShape(QFrame::NoFrame);
    // Files dropped over the list are left to this widget's own drop handling, so the whole window
    // acts as one target.
    library_->setAcceptDrops(false);
    // Room for about two rows however short the window; the list scrolls beyond.
    library_->setMinimumHeight(2 * 48);
    library_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    libraryModel_ = new LibraryModel(model_, library_);
    library_->setModel(libraryModel_);
    library_->setItemDelegate(new LibraryRowDelegate(library_));
    layout->addWidget(library_, 1);
    // The view gets its selection model in setModel, so this connection has to come after that
    // call. The handler passes on the user's moves; changes made by showSelection are held back by
    // syncingSelection_.
    connect(library_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // A row going away moves the current row on by itself: the model chooses
                // what is selected then.
                if (syncingSelection_ || libraryModel_->changing() || !current.isValid()) return;
                if (const Job* job = libraryModel_->jobAt(current.row())) {
                    // Cleared before the model is told, because its change signal can run
                    // showSelection at once, and that should find no waiting file picked.
                    shownTicket_.reset();
                    model_.setSelectedID(job->id);
                } else if (const auto ticket = libraryModel_->waitingAt(current.row())) {
                    // A waiting file has no job yet: the detail says that it waits, and
                    // no job stays selected behind it.
                    shownTicket_ = ticket;
                    model_.setSelectedID(std::nullopt);
                    // Called directly because going from one waiting file to another leaves the
                    // selected ID empty both before and after, so there may be no change to
                    // report.
                    showSelection();
                }
            });
    connect(library_, &QListView::customContextMenuRequested, this, [this](const QPoint& point) {
        const QModelIndex index = library_->indexAt(point);
        if (!index.isValid()) return;
        // The menu opens without blocking and deletes itself on closing, which settles the
        // ownership makeRowMenu leaves to its caller. The point is in the viewport's coordinates,
        // hence the mapping through the viewport.
        QMenu* menu = makeRowMenu(index.row(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(library_->viewport()->mapToGlobal(point));
    });

    options_ = new QWidget(sidebar);
    auto* options = new QVBoxLayout(options_);
    options->setContentsMargins(14, 14, 14, 4);
    options->setSpacing(10);
    language_ = new QComboBox(options_);
    language_->addItem(QStringLiteral("日本語"), QStringLiteral("ja-JP"));
    language_->addItem(QStringLiteral("英語（米国）"), QStringLiteral("en-US"));
    options->addWidget(pickerRow(QStringLiteral("認識言語"), language_, options_));
    engine_ = new QComboBox(options_);
    options->addWidget(pickerRow(QStringLiteral("認識エンジン"), engine_, options_));
    engineNote_ = plainLabel({}, options_);
    engineNote_->setFont(roleFont(FontRole::caption));
    engineNote_->setWordWrap(true);
    options->addWidget(engineNote_);
    addSpeechModel_ = new QPushButton(QStringLiteral("モデルを追加…"), options_);
    options->addWidget(addSpeechModel_);
    speakers_ = new QCheckBox(QStringLiteral("話者を分ける"), options_);
    options->addWidget(speakers_);
    count_ = new QComboBox(options_);
    // The value 0 means automatic. Each further entry stores its own number, as qint64 like the
    // value refreshOptions searches for, so that findData can match it.
    count_->addItem(QStringLiteral("自動推定"), qint64(0));
    for (qint64 n = 1; n <= 20; ++n) count_->addItem(QString::number(n) + QStringLiteral(" 人"), n);
    countRow_ = pickerRow(QStringLiteral("話者の人数"), count_, options_);
    options->addWidget(countRow_);
    caption_ = plainLabel({}, options_);
    caption_->setFont(roleFont(FontRole::caption));
    setTextColor(caption_, secondaryColor(this));
    caption_->setWordWrap(true);
    options->addWidget(caption_);
    open_ = new QPushButton(QIcon::fromTheme(QStringLiteral("folder-open"),
                                             style()->standardIcon(QStyle::SP_DirOpenIcon)),
                            QStringLiteral("音声・動画を開く…"), sidebar);
    open_->setDefault(true);  // the prominent style
    open_->setToolTip(
        QStringLiteral("音声・動画を開く（%1）")
            .arg(QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)));
    // The options scroll when the window is too short for them; the open button below
    // them never does.
    auto* scroll = new QScrollArea(sidebar);
    // Setting the widget turns on its background fill, so the call below that switches the fill
    // off must come after this one. The resizable setting lets the options follow the sidebar's
    // width; with no horizontal bar, they have to fit it.
    scroll->setWidget(options_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    options_->setAutoFillBackground(false);
    // The height the options ask for is their upper limit: they may shrink and scroll but take no
    // spare room, which goes to the list above.
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    optionsScroll_ = scroll;
    layout->addWidget(scroll);
    auto* openRow = new QHBoxLayout;
    openRow->setContentsMargins(14, 0, 14, 14);
    openRow->addWidget(open_);
    layout->addLayout(openRow);

    // The pickers use activated, which is sent for the user's choices and not for setCurrentIndex,
    // so refreshOptions can move them without writing back to the model.
    connect(engine_, &QComboBox::activated, this, [this](int index) {
        // "" is the language's default.
        model_.setEngineChoice(
            parseEngineChoice(engine_->itemData(index).toString().toStdString()));
    });
    connect(addSpeechModel_, &QPushButton::clicked, &model_, &TranscribeModel::addSpeechModel);
    connect(language_, &QComboBox::activated, this, [this](int index) {
        model_.setLanguage(language_->itemData(index).toString().toStdString());
    });
    // Unlike activated, toggled also fires when code changes the check mark; refreshOptions blocks
    // the signal for that reason.
    connect(speakers_, &QCheckBox::toggled, this, [this](bool on) { model_.setSpeakers(on); });
    connect(count_, &QComboBox::activated, this,
            [this](int index) { model_.setSpeakerCount(count_->itemData(index).value<qint64>()); });
    connect(open_, &QPushButton::clicked, &model_, &TranscribeModel::chooseFile);
    return sidebar;
}

// The page shown when neither a job nor a waiting file is picked. Equal stretches above and below
// keep its content in the middle, and refreshStatus fills the status line.
QWidget* Content::buildEmptyDetail() {
    empty_ = new QWidget(this);
    auto* layout = new QVBoxLayout(empty_);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addStretch(1);
    auto* icon = new QLabel(empty_);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(waveformPixmap(48, secondaryColor(this), devicePixelRatioF()));
    layout->addWidget(icon);
    QLabel* title = plainLabel(QStringLiteral("ローカル文字起こし"), empty_);
    QFont titleFont = roleFont(FontRole::title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    emptyStatus_ = new StatusLine(false, empty_);
    emptyStatus_->setAlignment(Qt::AlignCenter);
    layout->addWidget(emptyStatus_);
    emptyOpen_ = new QPushButton(QStringLiteral("ファイルを開く…"), empty_);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(emptyOpen_);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addStretch(1);
    connect(emptyOpen_, &QPushButton::clicked, &model_, &TranscribeModel::chooseFile);
    return empty_;
}

// Builds one page that serves whichever waiting file is picked: showSelection sets the title each
// time, and the button looks up the file when it is clicked.
QWidget* Content::buildWaitingDetail() {
    waiting_ = new QWidget(this);
    auto* layout = new QVBoxLayout(waiting_);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    waitingTitle_ = new ElidedLabel(waiting_);
    QFont titleFont = roleFont(FontRole::title2);
    titleFont.setBold(true);
    waitingTitle_->setFont(titleFont);
    layout->addWidget(waitingTitle_);
    QLabel* text = plainLabel(
        QStringLiteral("待機中：前の作業が終わると、このファイルの確認と文字起こしが始まります。"),
        waiting_);
    text->setWordWrap(true);
    setTextColor(text, secondaryColor(this));
    layout->addWidget(text);
    waitingWithdraw_ = new QPushButton(QStringLiteral("待機をやめる"), waiting_);
    auto* row = new QHBoxLayout;
    row->addWidget(waitingWithdraw_);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(waitingWithdraw_, &QPushButton::clicked, this, [this] {
        // Looked up at the click, not when the page was shown: if the file has left the queue or
        // become a job by then, nothing is withdrawn.
        if (const WaitingWork* work = shownWaiting()) model_.withdrawWaiting(work->ticket);
    });
    return waiting_;
}

// Finds the picked ticket in the queue as it is now. An entry that already has a job no longer
// counts as a waiting file, so the result turns null once the job exists. Callers use the pointer
// at once and do not store it, as the queue can change.
const WaitingWork* Content::shownWaiting() const {
    if (!shownTicket_) return nullptr;
    for (std::size_t i = 0; i < model_.queued(); ++i) {
        const WaitingWork& work = model_.waitingAt(i);
        if (work.ticket == *shownTicket_ && !work.job) return &work;
    }
    return nullptr;
}

// The entries follow from what the row holds: a job gets delete, a waiting file gets withdraw, and
// a job that also waits in the queue gets both. A row with neither still gets a delete entry, but
// a disabled one.
QMenu* Content::makeRowMenu(int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const Job* shown = libraryModel_->jobAt(row);
    const auto waiting = libraryModel_->waitingAt(row);
    // A waiting file is no job yet: there is nothing to delete.
    if (shown || !waiting) {
        QAction* remove =
            menu->addAction(QIcon::fromTheme(QStringLiteral("user-trash"),
                                             style()->standardIcon(QStyle::SP_TrashIcon)),
                            QStringLiteral("削除"));
        remove->setObjectName(QStringLiteral("recording.delete"));
        remove->setEnabled(false);
        if (shown) {
            // Copied, since the menu can stay open while the library changes and the row's job may
            // be gone when the entry is chosen.
            const Job job = *shown;
            // Only the job that runs or waits stays as it is.
            remove->setEnabled(!model_.jobBusy(job.id));
            connect(remove, &QAction::triggered, this, [this, job] {
                // Asked again at the click: the job may have started or been queued since the menu
                // was built.
                if (!model_.jobBusy(job.id)) confirmDeletion(job);
            });
        }
    }
    if (waiting) {
        QAction* withdraw = menu->addAction(QStringLiteral("待機をやめる"));
        withdraw->setObjectName(QStringLiteral("queue.withdraw"));
        connect(withdraw, &QAction::triggered, this,
                [this, ticket = *waiting] { model_.withdrawWaiting(ticket); });
    }
    return menu;
}

// The sidebar can be out of sight in two ways: hidden as a widget, or folded to width 0 by the
// divider. Showing it has to undo both. A call that changes nothing returns early and emits
// nothing.
void Content::setSidebarShown(bool shown) {
    if (shown == sidebarShown()) return;
    sidebar_->setVisible(shown);
    if (shown && split_->sizes().value(0) == 0) {
        // It was folded by the divider: open it at its ideal width.
        const QList<int> sizes = split_->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // With a total of 970 this gives 245 and 725. The lower bound keeps the detail's size from
        // going negative when the total is under 245.
        split_->setSizes({kSidebarIdeal, std::max(0, total - kSidebarIdeal)});
    }
    emit sidebarShownChanged(sidebarShown());
}

bool Content::sidebarShown() const {
    // isHidden reports only an explicit hide, whereas isVisible would also be false while the
    // window itself is not yet shown.
    return !sidebar_->isHidden() && split_->sizes().value(0) > 0;
}

void Content::confirmDeletion(const Job& job) {
    // An open dialog is rejected before the new job is stored. Its finished handler clears
    // recordingToDelete_, and in the other order it would wipe the job just set.
    if (deleteDialog_) deleteDialog_->reject();
    recordingToDelete_ = job;
    auto* dialog = new DeleteDialog(sourceFileName(job.source), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    deleteDialog_ = dialog;
    // Depends on accepted being sent before finished, since the finished handler below clears the
    // job this one needs.
    connect(dialog, &QDialog::accepted, this, [this] {
        if (recordingToDelete_) {
            // The ID is copied and the pending job cleared before the model acts, so anything that
            // runs on the model's signals no longer sees a deletion pending.
            const Uuid id = recordingToDelete_->id;
            recordingToDelete_.reset();
            model_.deleteRecording(id);
        }
    });
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Only the current dialog may clear the pending job; one that has been replaced leaves its
        // successor's alone.
        if (deleteDialog_ == dialog) recordingToDelete_.reset();
    });
    dialog->open();
}

// Follows the same pattern as confirmDeletion: reject the old dialog, store the new state, then
// open. The name is set after the rejection and before the dialog is made, which takes it as its
// starting text.
void Content::beginRename(std::int64_t speaker, const QString& label) {
    if (renameDialog_) renameDialog_->reject();
    newSpeakerName_ = label;
    renameSpeaker_ = speaker;
    auto* dialog = new RenameDialog(newSpeakerName_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    renameDialog_ = dialog;
    // newSpeakerName_ mirrors the field on each edit, and the accepted handler takes the name from
    // there rather than from the dialog.
    connect(dialog->nameField(), &QLineEdit::textChanged, this,
            [this](const QString& text) { newSpeakerName_ = text; });
    connect(dialog, &QDialog::accepted, this, [this] {
        if (renameSpeaker_) {
            const std::int64_t number = *renameSpeaker_;
            // Cleared before the model call, as with a deletion, so that the rename is no longer
            // pending while the model's signals run.
            renameSpeaker_.reset();
            model_.setSpeakerName(number, newSpeakerName_.toStdString());
        }
    });
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (renameDialog_ == dialog) renameSpeaker_.reset();
    });
    dialog->open();
}

bool Content::handleDrop(const QList<QUrl>& urls) {
    // Which of them are opened is the model's rule; local files go in the form the
    // library records.
    std::vector<std::string> dropped;
    for (const QUrl& url : urls) {
        // URLs that are not local are passed on as encoded text rather than dropped here, so the
        // model judges the whole drop and its answer is what the caller gets.
        dropped.push_back(url.isLocalFile() ? fileURLFromPath(std::filesystem::path(
                                                  url.toLocalFile().toStdString()))
                                            : url.toString(QUrl::FullyEncoded).toStdString());
    }
    return model_.openDroppedURLs(dropped);
}

void Content::setDragOver(bool over) {
    dragOver_ = over;
    outline_->setVisible(over);
    // Raised each time, so it lies above any sibling that was added or raised since the last drag.
    if (over) outline_->raise();
}

void Content::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // Accepting the enter event is what makes Qt send the move and drop events that follow, so a
    // drag without URLs ends here and shows no outline.
    event->acceptProposedAction();
    setDragOver(true);
}

void Content::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void Content::dragLeaveEvent(QDragLeaveEvent* event) {
    setDragOver(false);
    QWidget::dragLeaveEvent(event);
}

void Content::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the outline has to be taken away here as well.
    setDragOver(false);
    if (handleDrop(event->mimeData()->urls())) {
        event->acceptProposedAction();
    } else {
        // Reports to the drag's source that nothing was taken.
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

void Content::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the outline, so it is fitted to the window by hand at each resize.
    outline_->setGeometry(rect());
}

void Content::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The diarization script may have been installed meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refreshOptions();
}

// Looks in two places: first the waiting file shown in the detail, wherever the focus is, then the
// list's current row if the list has the focus. A row with a job is left alone even if that job
// waits. The result says whether something was withdrawn.
bool Content::withdrawCurrentWaiting() {
    if (const WaitingWork* shown = shownWaiting()) {
        model_.withdrawWaiting(shown->ticket);
        return true;
    }
    if (!library_->hasFocus()) return false;
    const QModelIndex current = library_->currentIndex();
    if (!current.isValid() || libraryModel_->jobAt(current.row())) return false;
    const auto ticket = libraryModel_->waitingAt(current.row());
    if (!ticket) return false;
    model_.withdrawWaiting(*ticket);
    return true;
}

// Asks about the same two places as withdrawCurrentWaiting, without changing anything.
bool Content::waitingFileCurrent() const {
    if (shownWaiting()) return true;
    const QModelIndex current = library_->currentIndex();
    return library_->hasFocus() && current.isValid() && !libraryModel_->jobAt(current.row());
}

void Content::libraryChanged() {
    // A queue with entries is enough to show the list, even while the library itself has no job.
    const bool empty = model_.library().empty() && model_.queued() == 0;
    emptyLibrary_->setVisible(empty);
    library_->setVisible(!empty);
    showSelection();
}

void Content::selectionChanged() {
    showSelection();
}

void Content::showSelection() {
    // A waiting file shown stays so while no job is selected and it still waits.
    if (model_.selectedID() || !shownWaiting()) shownTicket_.reset();
    std::optional<int> waitingRow;
    // The loop runs only while a ticket is picked. Rows that have a job are skipped, so the match
    // is the waiting file's own row.
    for (int row = 0; shownTicket_ && row < libraryModel_->rowCount(); ++row) {
        if (!libraryModel_->jobAt(row) && libraryModel_->waitingAt(row) == shownTicket_) {
            waitingRow = row;
        }
    }
    // The list follows the model's selection.
    {
        // Changing the current index calls the list's currentChanged handler at once. Without the
        // flag it would send the row back to the model as if the user had picked it. Clearing the
        // selection needs the same cover.
        syncingSelection_ = true;
        const auto& id = model_.selectedID();
        const auto row = id ? libraryModel_->rowOf(*id) : waitingRow;
        if (row) {
            const QModelIndex index = libraryModel_->index(*row);
            library_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        } else {
            library_->selectionModel()->clear();
        }
        syncingSelection_ = false;
    }

    const Job* job = model_.selectedJob();
    // The detail widget belongs to one job. It is taken down when another job or none is selected;
    // the null pointer then leads to a new one being made further down.
    if (detail_ && (!job || detail_->jobID() != job->id)) {
        // Deleted later: this may run inside a signal sent from the old detail.
        detailStack_->removeWidget(detail_);
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
    }
    if (!job) {
        if (const WaitingWork* work = shownWaiting()) {
            waitingTitle_->setFullText(sourceFileName(work->url.value_or(std::string())));
            detailStack_->setCurrentWidget(waiting_);
        } else {
            detailStack_->setCurrentWidget(empty_);
        }
        return;
    }
    if (detail_) {
        // This method also runs on each library and queue change, so the selected job's widget is
        // updated in place rather than rebuilt every time.
        detail_->setJob(*job);
        return;
    }
    // The detail gets a callback for renaming, so the dialog and its pending state stay here and
    // outlast a change of the detail widget.
    detail_ = new JobDetail(
        model_, *job, surfaces_,
        [this](std::int64_t speaker, const QString& label) { beginRename(speaker, label); },
        detailStack_);
    detailStack_->addWidget(detail_);
    detailStack_->setCurrentWidget(detail_);
}

// Reads each option from the model and writes it to its widget, without setting anything on the
// model. It can therefore run at any time and as often as needed.
void Content::refreshOptions() {
    const bool available = model_.diarizationAvailable();
    const int language = language_->findData(qs(model_.language()));
    // A language that is not in the list gives -1, and the picker then stays where it was.
    if (language >= 0) language_->setCurrentIndex(language);
    {
        // The speech models' state changes on disk (a download, an import): list them anew.
        const QSignalBlocker blocker(engine_);
        engine_->clear();
        engine_->addItem(QStringLiteral("自動"), QString());
        engine_->addItem(QStringLiteral("内蔵（英語）"),
                         qs(formatEngineChoice({Engine::pocketSphinx, std::nullopt})));
        for (const ModelStatus& m : model_.whisperModels()) {
            // The size is shown in millions without decimals: 147600000 becomes "148". It appears
            // only for a model that is not installed.
            const QString size = QString::number(double(m.entry.size) / 1e6, 'f', 0);
            engine_->addItem(
                QStringLiteral("whisper.cpp ") + qs(m.entry.name) +
                    (m.installed ? QString()
                                 : QStringLiteral("（初回 ") + size + QStringLiteral(" MB）")),
                qs(formatEngineChoice({Engine::whisper, m.entry.name})));
        }
        const auto& chosen = model_.engineChoice();
        const int engine = engine_->findData(chosen ? qs(formatEngineChoice(*chosen)) : QString());
        // With no choice made, or one that is no longer listed, the picker shows the first entry,
        // the automatic one. This affects the display alone: the model's choice stays as it is.
        engine_->setCurrentIndex(engine >= 0 ? engine : 0);
    }
    const std::optional<std::string> unavailable = model_.engineUnavailableReason();
    engineNote_->setText(
        unavailable ? QStringLiteral("この言語は利用できません: ") + qs(*unavailable) : QString());
    engineNote_->setVisible(unavailable.has_value());
    {
        // Setting the check mark would otherwise send toggled and call setSpeakers from within a
        // refresh.
        const QSignalBlocker blocker(speakers_);
        speakers_->setChecked(model_.speakers());
    }
    speakers_->setEnabled(available);
    // Entries exist for 0 to 20. Another number is not found and leaves the picker unchanged.
    const int count = count_->findData(qint64(model_.speakerCount()));
    if (count >= 0) count_->setCurrentIndex(count);
    // The number of speakers matters only when they are to be told apart and the engine for it is
    // available. The check box itself keeps its mark while disabled.
    countRow_->setVisible(model_.speakers() && available);
    caption_->setText(available ? QStringLiteral("話者分けは4時間まで")
                                : QStringLiteral("話者分けエンジン未設定"));
    // A speech model being copied: one copy at a time, and the button says it is at work.
    addSpeechModel_->setEnabled(!model_.addingSpeechModel());
    addSpeechModel_->setText(model_.addingSpeechModel() ? QStringLiteral("モデルを追加中…")
                                                        : QStringLiteral("モデルを追加…"));
}

void Content::refreshEnabling() {
    // The library stays usable while work runs (only the job that runs or waits is
    // read-only), and so does opening: the file waits its turn, with the options as
    // they were when it was opened.
    refreshOptions();
}

void Content::refreshStatus() {
    // Message and queue text form one string with no separator added here; the error is passed
    // separately. A change to any of the three sets the whole line again.
    emptyStatus_->setStatus(model_.message() + model_.queueText(), model_.error());
}

void Content::refreshNotices() {
    QStringList lines;
    for (const std::string& notice : model_.windowNotices()) lines << qs(notice);
    noticeText_->setText(lines.join(QLatin1Char('\n')));
    noticeBar_->setVisible(!lines.isEmpty());
    // The retry button depends on the refused files still kept, not on the notices: notices
    // without such files leave only the dismiss button.
    noticeRetry_->setVisible(!model_.refusedFiles().empty());
}

}  // namespace kotovane::ui
