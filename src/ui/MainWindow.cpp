/*
 * Builds the window's menus and keeps their actions in step with the model, the player and the
 * content view. An action calls the model, the player or the job detail now shown; their signals,
 * and changes of focus, come back to refreshActions, which decides what can run and swaps the
 * shown pane's editing actions into the 編集 menu. The chosen skip and pause rewind live here, so
 * they outlast a change of job detail. Closing while work runs goes through a question that closes
 * the window a second time once confirmed. Two free functions set up Japanese fonts and
 * translations for the application.
 */
#include "ui/MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "jobs/ProgressText.h"
#include "ui/Style.h"

namespace kotovane::ui {

// The order matters: buildMenus connects to content_ and reads the player's rate, and
// refreshActions uses the actions that buildMenus makes, so the signals are connected after both
// exist.
MainWindow::MainWindow(TranscribeModel& model, VideoSurfaceFactory surfaces, QWidget* parent)
    : QMainWindow(parent), model_(model), content_(new Content(model, std::move(surfaces), this)) {
    setWindowTitle(QStringLiteral("Kotovane"));
    setCentralWidget(content_);
    buildMenus();
    // 970 × 650 at first, or what the screen has room for beside the desktop's bars.
    QSize size(970, 650);
    // On a screen with 1024 × 600 available, the bound is 1004 × 540 and the window opens at 970 ×
    // 540.
    if (const QScreen* shown = screen()) {
        size = size.boundedTo(shown->availableGeometry().size() - QSize(20, 60));
    }
    // The layout's minimum is applied last, so it wins where the screen has less room than the
    // views need.
    resize(size.expandedTo(minimumSizeHint()));

    // The braced list compiles because these signals share one signature; a signal with other
    // parameters needs a connect of its own.
    for (auto signal : {&TranscribeModel::selectedIDChanged, &TranscribeModel::libraryChanged,
                        &TranscribeModel::linesChanged, &TranscribeModel::busyChanged,
                        &TranscribeModel::searchChanged, &TranscribeModel::queueChanged,
                        &TranscribeModel::progressChanged}) {
        connect(&model_, signal, this, &MainWindow::refreshActions);
    }
    connect(&model_.player(), &MediaPlayer::stateChanged, this, &MainWindow::refreshActions);
    connect(content_->libraryView()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::refreshActions);
    // Esc belongs to a row's open editor (it cancels the edit) while the focus is there.
    connect(qApp, &QApplication::focusChanged, this, &MainWindow::refreshActions);
    refreshActions();
}

// Qt would cut these connections in QObject's destructor, which runs after actions_ and editPane_
// are gone, so a signal sent while the child views are deleted could still reach refreshActions.
MainWindow::~MainWindow() {
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(&model_, nullptr, this, nullptr);
    disconnect(&model_.player(), nullptr, this, nullptr);
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    // The slot may take the checked state that triggered carries, as the sidebar's does, or no
    // argument. The action belongs to the menu it is added to.
    auto add = [this](QMenu* menu, const QString& text, const QKeySequence& shortcut, auto slot) {
        QAction* action = menu->addAction(text);
        action->setShortcut(shortcut);
        // Shortcuts work wherever the focus is in the window; text fields keep the keys
        // they type or move with (Space, the arrows, Delete).
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    QMenu* file = bar->addMenu(QStringLiteral("ファイル(&F)"));
    actions_.open = add(file, QStringLiteral("音声・動画を開く…"), QKeySequence::Open,
                        [this] { model_.chooseFile(); });
    actions_.exportMenu =
        add(file, QStringLiteral("書き出し…"), QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
            // The detail is looked up when the action runs, not captured, because it can be
            // replaced or be absent by then.
            if (JobDetail* detail = content_->jobDetail()) {
                detail->popUpExportMenu();
            }
        });
    QMenu* forms = file->addMenu(QStringLiteral("形式を選んで書き出し"));
    for (const ExportForm& form : kExportForms) {
        QAction* action = forms->addAction(QString::fromUtf8(form.label));
        connect(action, &QAction::triggered, this,
                [this, kind = form.kind] { model_.exportTranscript(kind); });
        actions_.exports << action;
    }
    QMenu* subtitles = file->addMenu(QStringLiteral("字幕の設定"));
    for (const auto& [kind, form] :
         {std::pair{ExportKind::srt, "SRT"}, std::pair{ExportKind::vtt, "WebVTT"}}) {
        QAction* action =
            subtitles->addAction(QString::fromUtf8(form) + QStringLiteral(" の字幕…"));
        // Both captures make copies: a structured binding can't be captured by its plain name
        // before C++20, and form becomes a QString that the lambda owns.
        connect(action, &QAction::triggered, this,
                [this, kind = kind, form = QString::fromUtf8(form)] {
                    askSubtitleSettings(kind, form);
                });
        actions_.subtitleSettings << action;
    }
    file->addSeparator();
    actions_.remove =
        add(file, QStringLiteral("一覧から削除…"), QKeySequence(Qt::Key_Delete), [this] {
            // A waiting file the list points at leaves the queue; otherwise the job goes.
            if (content_->withdrawCurrentWaiting()) return;
            const Job* job = model_.selectedJob();
            // The job may have started or joined the queue since the action was last enabled, so
            // its state is asked again before the confirmation.
            if (job && !model_.jobBusy(job->id)) content_->confirmDeletion(*job);
        });
    file->addSeparator();
    actions_.quit =
        add(file, QStringLiteral("終了"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });

    editMenu_ = bar->addMenu(QStringLiteral("編集(&E)"));
    // Marks where attachEditActions inserts the pane's actions: they go before this separator, and
    // the search actions below stay after it.
    editSeparator_ = editMenu_->addSeparator();
    actions_.find = add(editMenu_, QStringLiteral("検索"), QKeySequence::Find, [this] {
        if (JobDetail* detail = content_->jobDetail()) {
            QLineEdit* field = detail->pane()->searchField();
            field->setFocus(Qt::ShortcutFocusReason);
            field->selectAll();
        }
    });
    actions_.clearSearch = add(editMenu_, QStringLiteral("検索をクリア"),
                               QKeySequence(Qt::Key_Escape), [this] { model_.setSearch({}); });

    QMenu* view = bar->addMenu(QStringLiteral("表示(&V)"));
    actions_.sidebar = add(view, QStringLiteral("サイドバー"), QKeySequence(Qt::CTRL | Qt::Key_B),
                           [this](bool shown) { content_->setSidebarShown(shown); });
    actions_.sidebar->setCheckable(true);
    actions_.sidebar->setChecked(true);
    // setChecked emits toggled but not triggered, so following the content's state here doesn't
    // call setSidebarShown again.
    connect(content_, &Content::sidebarShownChanged, actions_.sidebar, &QAction::setChecked);

    buildPlaybackMenu(bar->addMenu(QStringLiteral("再生(&P)")));

    QMenu* help = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    actions_.about = add(help, QStringLiteral("Kotovane について"), QKeySequence(), [this] {
        QMessageBox::about(
            this, QStringLiteral("Kotovane について"),
            QStringLiteral("Kotovane — 録音や動画を、このコンピューターの中だけで文字起こし"
                           "します。音声がネットワークに送られることはありません。"));
    });
}

// Differs from the menus above in giving an action several shortcuts, one plain and one that also
// works while typing. The current skip, rewind and rate must be set beforehand, since they decide
// which choices start checked.
void MainWindow::buildPlaybackMenu(QMenu* playback) {
    auto add = [this, playback](const QString& text, QList<QKeySequence> keys, auto slot) {
        QAction* action = playback->addAction(text);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    actions_.playPause =
        add(QStringLiteral("再生・一時停止"),
            {QKeySequence(Qt::Key_Space), QKeySequence(kPlayPauseWhileTyping)}, [this] {
                if (JobDetail* detail = content_->jobDetail()) {
                    detail->playback()->togglePlay();
                }
            });
    // Made without a text; nameSkips fills it in. The slots read skip_ when they run, so a new
    // choice needs no new connection.
    actions_.back = add({}, {QKeySequence(Qt::Key_Left), QKeySequence(kBackWhileTyping)},
                        [this] { seekBy(-skip_); });
    actions_.forward = add({}, {QKeySequence(Qt::Key_Right), QKeySequence(kForwardWhileTyping)},
                           [this] { seekBy(skip_); });
    // QString::number drops trailing zeros, so 5.0 reads "5 秒" and the action becomes "5 秒戻る".
    const auto seconds = [](double value) {
        return QString::number(value) + QStringLiteral(" 秒");
    };
    const auto nameSkips = [this, seconds] {
        actions_.back->setText(seconds(skip_) + QStringLiteral("戻る"));
        actions_.forward->setText(seconds(skip_) + QStringLiteral("進む"));
    };
    // Must follow the making of both actions, which it dereferences; it runs again whenever
    // another skip is chosen.
    nameSkips();
    // A submenu of exclusive choices; pick runs with the chosen value.
    const auto choices = [this, playback](const QString& title, const auto& values, double current,
                                          auto name, auto pick) {
        QMenu* menu = playback->addMenu(title);
        // A QActionGroup is exclusive by default, so checking one entry unchecks the previous one.
        auto* group = new QActionGroup(menu);
        QList<QAction*> made;
        for (const double value : values) {
            QAction* action = menu->addAction(name(value));
            action->setCheckable(true);
            // An exact comparison is enough because skip_ and pauseRewind_ start at listed values.
            // A current value that is not in the list leaves the submenu with nothing checked.
            action->setChecked(value == current);
            group->addAction(action);
            // pick hangs on triggered, which a user's choice emits and setChecked does not, so
            // setRate can check an entry without running pick again.
            connect(action, &QAction::triggered, this, [pick, value] { pick(value); });
            made << action;
        }
        return made;
    };
    playback->addSeparator();
    actions_.skips = choices(QStringLiteral("戻る・進む間隔"), kSkipSeconds, skip_, seconds,
                             [this, nameSkips](double value) {
                                 skip_ = value;
                                 nameSkips();
                             });
    actions_.pauseRewinds = choices(
        QStringLiteral("一時停止で戻す"), kPauseRewinds, pauseRewind_,
        [seconds](double value) { return value > 0 ? seconds(value) : QStringLiteral("戻さない"); },
        [this](double value) {
            pauseRewind_ = value;
            // The detail on show takes the value at once; one shown later receives it from
            // attachEditActions.
            if (JobDetail* detail = content_->jobDetail())
                detail->playback()->setPauseRewind(value);
        });
    playback->addSeparator();
    actions_.rates = choices(
        QStringLiteral("再生速度"), kRates, model_.player().playbackRate(),
        [](double value) { return QString::number(value) + QStringLiteral(" 倍"); },
        [this](double value) {
            // value came from kRates itself, so the search finds it: 1.25 gives position 3. The
            // position, not the rate, is what setRate needs to check the matching entry.
            const auto* at = std::find(std::begin(kRates), std::end(kRates), value);
            setRate(static_cast<std::size_t>(at - std::begin(kRates)));
        });
    // Steps from the entry nearest to the player's rate and stops at the end of the list instead
    // of wrapping round.
    actions_.slower = add(QStringLiteral("遅くする"), {QKeySequence(kSlowerKey)}, [this] {
        if (const std::size_t at = ratePosition(); at > 0) setRate(at - 1);
    });
    actions_.faster = add(QStringLiteral("速くする"), {QKeySequence(kFasterKey)}, [this] {
        if (const std::size_t at = ratePosition(); at + 1 < std::size(kRates)) setRate(at + 1);
    });
}

std::size_t MainWindow::ratePosition() const {
    // The entry nearest to the player's rate.
    const double rate = model_.player().playbackRate();
    // The strict comparison keeps the earlier entry on a tie: 0.625 lies 0.125 from both 0.5 and
    // 0.75, and gives position 0. A player rate of 1.1 gives position 2, the entry 1.
    std::size_t best = 0;
    for (std::size_t i = 1; i < std::size(kRates); ++i) {
        if (std::abs(kRates[i] - rate) < std::abs(kRates[best] - rate)) best = i;
    }
    return best;
}

void MainWindow::setRate(std::size_t position) {
    if (position >= std::size(kRates)) return;
    model_.player().setPlaybackRate(kRates[position]);
    // Relies on actions_.rates having the order of kRates, which choices ensures by walking the
    // array. Checking the entry here keeps the menu right when the rate comes from the slower and
    // faster keys.
    actions_.rates[static_cast<qsizetype>(position)]->setChecked(true);
}

void MainWindow::askSubtitleSettings(ExportKind kind, const QString& form) {
    // open() returns at once, so the dialog lives on the heap and deletes itself on closing. Its
    // settings are read in accepted, while it still exists.
    auto* dialog = new SubtitleSettingsDialog(form, model_.subtitleSettings(kind), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, kind, dialog] { model_.setSubtitleSettings(kind, dialog->settings()); });
    dialog->open();
}

QString MainWindow::quitQuestionText() const {
    // The running job keeps what its last saved window holds; the rest is done again,
    // and the waiting files are not started.
    const Job* running = nullptr;
    // Names follow the queue's order. A request with a file is named from its URL; one for a job
    // takes the name from the library, and is left out when the library has no such job.
    std::vector<std::string> waiting;
    for (const Job& job : model_.library()) {
        if (job.id == model_.runningID()) running = &job;
    }
    for (const WaitingWork& work : model_.waiting()) {
        if (work.url) {
            waiting.push_back(sourceFileName(*work.url).toStdString());
            continue;
        }
        for (const Job& job : model_.library()) {
            if (job.id == work.job) waiting.push_back(sourceFileName(job.source).toStdString());
        }
    }
    return qs(kotovane::quitQuestionText(running, waiting));
}

// The first close during work is refused and opens the question. 終了 sets quitConfirmed_ and closes
// again, and that second event takes the first branch even though work still runs.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!model_.busy() || quitConfirmed_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    // One question at a time: a further close is ignored while it is open. The QPointer turns null
    // when the box deletes itself, so a close after a cancel asks again.
    if (quitQuestion_) return;
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kotovane"),
                                     quitQuestionText(), QMessageBox::NoButton, this);
    // What is done again shrinks as windows are saved while the question waits.
    connect(&model_, &TranscribeModel::libraryChanged, question,
            [this, question] { question->setText(quitQuestionText()); });
    connect(&model_, &TranscribeModel::queueChanged, question,
            [this, question] { question->setText(quitQuestionText()); });
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* quit = question->addButton(QStringLiteral("終了"), QMessageBox::AcceptRole);
    QPushButton* cancel =
        question->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    // Enter and Esc both lead to cancelling, so quitting takes a deliberate choice of the other
    // button.
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    quitQuestion_ = question;
    connect(question, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton* button) {
        if (button != quit) return;
        quitConfirmed_ = true;
        // After the question has gone: closing runs the window's own close.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    question->open();
}

void MainWindow::seekBy(double seconds) {
    const Job* job = model_.selectedJob();
    MediaPlayer& player = model_.player();
    if (!job || !player.sourceId()) return;
    const double now = player.position();
    // A position that is not finite counts as the start. With a 60-second job and a skip of 5,
    // going back from 3 gives -2 and lands on 0, and going on from 58 gives 63 and lands on 60.
    const double from = std::isfinite(now) ? now : 0.0;
    const double end = std::isfinite(job->length) ? std::max(0.0, job->length) : from + seconds;
    player.seek(std::clamp(from + seconds, 0.0, end), SeekTolerance::exact);
}

// Runs on each refresh and returns early while the pane is the same, so the menu is rebuilt just
// when another pane is shown. A new pane also means a new detail, which is given the pause rewind
// here.
void MainWindow::attachEditActions() {
    JobDetail* detail = content_->jobDetail();
    TranscriptPane* pane = detail ? detail->pane() : nullptr;
    if (pane == editPane_) return;
    if (detail) detail->playback()->setPauseRewind(pauseRewind_);
    // A pane that was destroyed meanwhile reads as null through the QPointer, so its actions are
    // not asked for.
    if (editPane_) {
        for (QAction* action : editPane_->editActions()) editMenu_->removeAction(action);
    }
    editPane_ = pane;
    if (pane) editMenu_->insertActions(editSeparator_, pane->editActions());
}

void MainWindow::refreshActions() {
    // Comes first so that the menu and the detail's pause rewind match the shown pane before the
    // states are set.
    attachEditActions();
    const Job* job = model_.selectedJob();
    const bool rows = job && !model_.lines().empty();
    actions_.exportMenu->setEnabled(rows);
    for (QAction* action : actions_.exports) action->setEnabled(rows);
    // These are the two cases the action's slot handles: a selected job that is not busy, or a
    // waiting file that is current in the list.
    actions_.remove->setEnabled((job && !model_.jobBusy(job->id)) ||
                                content_->waitingFileCurrent());
    actions_.find->setEnabled(job != nullptr);
    JobDetail* detail = content_->jobDetail();
    const QWidget* focus = QApplication::focusWidget();
    // An open editor sits inside the list's viewport. Disabling the clear action then frees its
    // Esc shortcut, and the key reaches the editor.
    const bool editing = detail && focus && detail->pane()->list()->viewport()->isAncestorOf(focus);
    actions_.clearSearch->setEnabled(!model_.search().empty() && !editing);
    const bool playable = job && model_.player().sourceId().has_value();
    for (QAction* action : {actions_.playPause, actions_.back, actions_.forward}) {
        action->setEnabled(playable);
    }
}

void useJapaneseFonts() {
    QFont font = QApplication::font();
    QStringList families = font.families();
    // setFamilies replaces the whole list, so the default face has to be in it or it would be
    // lost.
    if (families.isEmpty()) families << font.family();
    for (const QString& family :
         {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP")}) {
        // Appended at the end, so the default face still draws the characters it has. The first
        // installed family not yet listed is enough.
        if (QFontDatabase::hasFamily(family) && !families.contains(family)) {
            families << family;
            break;
        }
    }
    font.setFamilies(families);
    QApplication::setFont(font);
}

bool useJapaneseTranslations() {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    // Set before the catalogue is looked for, so the Japanese locale holds even when this function
    // returns false.
    QLocale::setDefault(japanese);
    // "qt" is the catalogue that gathers the modules' own (qtbase, qtmultimedia).
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Tries the locale's names from the most specific on, such as qt_ja_JP and then qt_ja.
    if (!translator->load(japanese, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    // The application does not take ownership here; the translator lives on because it was created
    // as the application object's child.
    QCoreApplication::installTranslator(translator);
    return true;
}

}  // namespace kotovane::ui
