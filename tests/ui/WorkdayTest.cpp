// A day's routine in the real window: correcting a row starts from its text, redo from
// the keyboard, the library stays usable while other work runs, the queue shows what
// waits, a restart shows how each job ended, and quitting during work asks first.
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <fstream>

#include "UiFixture.h"
#include "core/Errors.h"
#include "store/JobJson.h"
#include "transcript/TranscriptBuilder.h"
#include "ui/MainWindow.h"
#include "ui/QtFileDialogs.h"
#include "ui/Style.h"

namespace kotovane::testing {
namespace {

// Three rows: [1, 2) "一行目。", [4, 5) "二行目。", [7, 8) "三行目。"
const std::vector<Word> kThreeRows = {{1, 2, "一行目。"}, {4, 5, "二行目。"}, {7, 8, "三行目。"}};

class WorkdayTest : public UiTest {
  protected:
    ui::MainWindow& show() {
        window = std::make_unique<ui::MainWindow>(*model, ui::VideoSurfaceFactory{});
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        return *window;
    }
    void TearDown() override {
        window.reset();
        UiTest::TearDown();
    }
    ui::TranscriptPane* pane() const { return window->content().jobDetail()->pane(); }
    ui::TranscriptRowDelegate::Geometry areas(int row) {
        QStyleOptionViewItem option;
        option.rect = pane()->list()->visualRect(pane()->rows()->index(row));
        option.font = pane()->list()->font();
        option.widget = pane()->list();
        return pane()->delegate()->geometry(option, pane()->rows()->index(row));
    }
    QPlainTextEdit* editor() {
        auto* found = pane()->list()->findChild<QPlainTextEdit*>();
        return found && found->isVisible() ? found : nullptr;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& line : model->lines()) out.push_back(line.text);
        return out;
    }
    std::unique_ptr<ui::MainWindow> window;
};

TEST_F(WorkdayTest, TheRowEditorHoldsTheRowsTextAndEscEnterAndTabDoWhatTheySay) {
    const Job job = storeJob("talk.m4a", 100, kThreeRows);
    start();
    show();
    QWidget* viewport = pane()->list()->viewport();
    // A double-click puts the caret where it was: between the second and third characters.
    const QRect text = areas(1).text;
    const QFontMetrics metrics(pane()->list()->font());
    const QPoint at(text.left() + metrics.horizontalAdvance(QStringLiteral("二行")) + 1,
                    text.top() + metrics.height() / 2);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    settle();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->toPlainText().toStdString(), "二行目。");
    EXPECT_EQ(editor()->textCursor().position(), 2);
    // Esc leaves the row as it was, although something was typed.
    QTest::keyClicks(editor(), "xx");
    QTest::keyClick(editor(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(texts()[1], "二行目。");

    // From the keyboard (Enter, F2) the caret is at the end; Enter saves what was added.
    for (const auto key : {Qt::Key_F2, Qt::Key_Return}) {
        pane()->list()->setFocus();
        pane()->list()->setCurrentIndex(pane()->rows()->index(0));
        QTest::keyClick(pane()->list(), key);
        settle();
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(editor()->textCursor().position(), editor()->toPlainText().size());
        QTest::keyClick(editor(), Qt::Key_Escape);
        settle();
    }
    pane()->editRow(0);
    settle();
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "ok");
    QTest::keyClick(editor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(texts(), (std::vector<std::string>{"一行目。ok", "二行目。", "三行目。"}));

    // Tab saves and goes on to the next row, which opens holding its own text.
    pane()->editRow(1);
    settle();
    QTest::keyClicks(editor(), "!");
    QTest::keyClick(editor(), Qt::Key_Tab);
    settle();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->toPlainText().toStdString(), "三行目。");
    QTest::keyClick(editor(), Qt::Key_Tab);  // unchanged: nothing saved, and no row after it
    settle();
    EXPECT_EQ(editor(), nullptr);
    // The job file, read back, holds the two corrections and nothing else.
    const auto saved = decodeJob(test::readFile(jobs / job.fileName()));
    ASSERT_TRUE(saved);
    std::vector<std::string> stored;
    for (const auto& line : TranscriptBuilder::buildLines(*saved)) stored.push_back(line.text);
    EXPECT_EQ(stored, (std::vector<std::string>{"一行目。ok", "二行目。!", "三行目。"}));
}

// Correcting row after row from the keyboard: the row saved with Enter stays the current
// and selected one (also after an undo), Down goes on to the next, F2 opens it, and a
// letter typed by mistake on the list moves nothing.
TEST_F(WorkdayTest, SavingARowKeepsItsPlaceForTheNextKeys) {
    storeJob("talk.m4a", 100, kThreeRows);
    start();
    auto& shown = show();
    QListView* list = pane()->list();
    const auto currentId = [&] { return pane()->rows()->idAt(list->currentIndex().row()); };
    const auto selectedIds = [&] {
        std::vector<std::int64_t> ids;
        for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
            ids.push_back(*pane()->rows()->idAt(index.row()));
        }
        return ids;
    };
    // Ctrl+F and Down reach the rows from anywhere, on the first row.
    QTest::keyClick(&shown, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(pane()->searchField(), Qt::Key_Down);
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(currentId(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_F2);
    settle();
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "ok");
    QTest::keyClick(editor(), Qt::Key_Return);
    settle();
    ASSERT_EQ(editor(), nullptr);
    EXPECT_EQ(texts()[1], "二行目。ok");
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(currentId(), 1);
    EXPECT_EQ(selectedIds(), (std::vector<std::int64_t>{1}));

    for (const char* letter : {"s", "n"}) QTest::keyClicks(list, letter);  // "三" is not typed
    EXPECT_EQ(currentId(), 1);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(currentId(), 2);
    QTest::keyClick(list, Qt::Key_F2);
    settle();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->toPlainText().toStdString(), "三行目。");
    QTest::keyClick(editor(), Qt::Key_Escape);
    settle();

    // An undo puts the text back and leaves the rows the user was on as they were.
    QTest::keyClick(&shown, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(texts()[1], "二行目。");
    EXPECT_EQ(currentId(), 2);
    EXPECT_EQ(selectedIds(), (std::vector<std::int64_t>{2}));
}

// A corrected row is marked (a bar in the accent colour down its leading edge), also
// when the job is read back from its file; an undone correction is not.
TEST_F(WorkdayTest, CorrectedRowsAreMarked) {
    const Job job = storeJob("talk.m4a", 100, kThreeRows);
    start();
    auto& shown = show();
    const auto marked = [&](int row) {
        const QImage image = pane()->list()->viewport()->grab().toImage();
        const QRect text = areas(row).text;
        const QColor seen =
            image.pixelColor(QPoint(1, text.center().y()) * image.devicePixelRatio());
        return seen == ui::accentColor(pane()->list());
    };
    EXPECT_FALSE(marked(0));
    EXPECT_FALSE(marked(1));
    pane()->editRow(1);
    settle();
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "!");
    QTest::keyClick(editor(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(marked(0));
    EXPECT_TRUE(marked(1));
    EXPECT_EQ(pane()->rows()->index(1).data(Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("修正済み"));
    const auto saved = decodeJob(test::readFile(jobs / job.fileName()));
    ASSERT_TRUE(saved);
    const auto lines = TranscriptBuilder::buildLines(*saved);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(std::vector<bool>({lines[0].corrected, lines[1].corrected, lines[2].corrected}),
              std::vector<bool>({false, true, false}));

    QTest::keyClick(&shown, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(marked(1));
}

// While a row's text is typed, Ctrl+Space plays and pauses, Ctrl+← and Ctrl+→ skip by the
// interval chosen in the menu, a pause goes back by the rewind chosen, Ctrl+Shift+↑ and ↓
// change the speed; the editor stays open with its text as typed. A click on a row's
// text plays from the row.
TEST_F(WorkdayTest, PlaybackAnswersItsKeysWhileARowIsTyped) {
    storeJob("talk.m4a", 100, kThreeRows);
    start();
    auto& shown = show();
    player->setLength(60);
    player->moveTo(20);
    pane()->editRow(1);
    settle();
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "ab");
    const int caret = editor()->textCursor().position();
    player->calls.clear();
    const auto key = [&](QKeyCombination combination) {
        QTest::keyClick(editor(), combination.key(), combination.keyboardModifiers());
        settle();
    };
    key(Qt::CTRL | Qt::Key_Space);
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"play"}));
    key(Qt::CTRL | Qt::Key_Left);
    EXPECT_EQ(player->playbackCalls().back(), "seek-exact:15");
    shown.actions().skips[1]->trigger();  // 3 s
    EXPECT_EQ(shown.actions().back->text().toStdString(), "3 秒戻る");
    key(Qt::CTRL | Qt::Key_Right);
    EXPECT_EQ(player->playbackCalls().back(), "seek-exact:18");
    shown.actions().pauseRewinds[2]->trigger();  // 2 s
    key(Qt::CTRL | Qt::Key_Space);
    EXPECT_EQ(player->calls.back(), "seek-exact:16");
    EXPECT_EQ(player->status, PlaybackState::paused);
    key(Qt::CTRL | Qt::SHIFT | Qt::Key_Up);
    EXPECT_EQ(player->rate, 1.25);
    shown.actions().rates.back()->trigger();
    EXPECT_EQ(player->rate, 2.0);
    key(Qt::CTRL | Qt::SHIFT | Qt::Key_Up);  // 2 is the fastest
    EXPECT_EQ(player->rate, 2.0);
    for (int i = 0; i < 6; ++i) key(Qt::CTRL | Qt::SHIFT | Qt::Key_Down);
    EXPECT_EQ(player->rate, 0.5);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->toPlainText().toStdString(), "二行目。ab");
    EXPECT_EQ(editor()->textCursor().position(), caret);
    QTest::keyClick(editor(), Qt::Key_Escape);
    settle();

    // A plain click on the third row's text plays from its start.
    player->calls.clear();
    QTest::mouseClick(pane()->list()->viewport(), Qt::LeftButton, {}, areas(2).text.center());
    player->completeSeeks();
    settle();
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"seek-exact:7", "play"}));
}

// The rows as subtitles from the keyboard: Ctrl+Return cuts the edited row at the caret,
// Ctrl+J joins the row with the next, Alt+→ moves its start, Ctrl+Shift+Return adds a row
// for missed speech with its editor open, Ctrl+T asks for a row's times; the job file
// holds them, and undo takes each back in turn.
TEST_F(WorkdayTest, RowsAreSplitJoinedRetimedAndAddedFromTheKeyboard) {
    const Job job = storeJob("talk.m4a", 100, kThreeRows);
    start();
    auto& shown = show();
    QListView* list = pane()->list();
    const auto rows = [&] {
        std::vector<std::string> out;
        for (const auto& line : model->lines()) {
            char range[48];
            std::snprintf(range, sizeof range, " [%.2f, %.2f)", line.start, line.end);
            out.push_back(line.text + range);
        }
        return out;
    };
    const auto original = rows();
    list->setFocus();
    list->setCurrentIndex(pane()->rows()->index(0));
    QTest::keyClick(list, Qt::Key_F2);
    settle();
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "ok");
    for (int i = 0; i < 2; ++i) QTest::keyClick(editor(), Qt::Key_Left);
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ControlModifier);  // 4 and 2 characters
    settle();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(rows(), (std::vector<std::string>{"一行目。 [1.00, 1.67)", "ok [1.67, 2.00)",
                                                "二行目。 [4.00, 5.00)", "三行目。 [7.00, 8.00)"}));

    list->setCurrentIndex(pane()->rows()->index(1));
    QTest::keyClick(list, Qt::Key_J, Qt::ControlModifier);
    settle();
    EXPECT_EQ(rows()[1], "ok二行目。 [1.67, 5.00)");
    QTest::keyClick(list, Qt::Key_Right, Qt::AltModifier);
    QTest::keyClick(list, Qt::Key_Right, Qt::AltModifier);
    settle();
    EXPECT_EQ(rows()[1], "ok二行目。 [1.90, 5.00)");  // 1.67 to a step, then one more

    QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->textCursor().selectedText().toStdString(), "（追加）");
    editor()->insertPlainText(QStringLiteral("はい"));
    QTest::keyClick(editor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(rows()[2], "はい [5.00, 7.00)");

    list->setCurrentIndex(pane()->rows()->index(3));
    QTest::keyClick(list, Qt::Key_T, Qt::ControlModifier);
    settle();
    auto* dialog = shown.findChild<QDialog*>("transcript.times");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QDoubleSpinBox*>("startField")->setValue(7.25);
    dialog->findChild<QDoubleSpinBox*>("endField")->setValue(9.5);
    dialog->accept();
    settle();
    const std::vector<std::string> made = {"一行目。 [1.00, 1.67)", "ok二行目。 [1.90, 5.00)",
                                           "はい [5.00, 7.00)", "三行目。 [7.25, 9.50)"};
    EXPECT_EQ(rows(), made);
    // The file holds them as they are shown.
    const auto saved = decodeJob(test::readFile(jobs / job.fileName()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(TranscriptBuilder::buildLines(*saved), model->lines());

    // Undo takes them back one by one (the time, the row added and its text, the two
    // moves, the join, the cut); redo brings the last back.
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    list->setFocus();
    for (int i = 0; i < 7; ++i) QTest::keyClick(&shown, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(rows(), original);
    QTest::keyClick(&shown, Qt::Key_Y, Qt::ControlModifier);
    settle();
    EXPECT_EQ(rows()[1], "ok [1.67, 2.00)");
}

TEST_F(WorkdayTest, RedoAnswersCtrlShiftZAndCtrlYInTheWindow) {
    storeJob("talk.m4a", 100, kThreeRows);
    start();
    auto& shown = show();
    ASSERT_TRUE(model->correctLine(0, "最初。"));
    settle();
    pane()->list()->setFocus();
    for (const QKeyCombination redo : {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y}) {
        QTest::keyClick(&shown, Qt::Key_Z, Qt::ControlModifier);
        settle();
        EXPECT_EQ(texts()[0], "一行目。");
        QTest::keyClick(&shown, redo.key(), redo.keyboardModifiers());
        settle();
        EXPECT_EQ(texts()[0], "最初。") << QKeySequence(redo).toString().toStdString();
    }
}

TEST_F(WorkdayTest, AFinishedJobStaysUsableWhileAnotherRunsAndAStopKeepsTheView) {
    const Job done = storeJob("done.m4a", 100, kThreeRows);
    const Job running = storeJob("running.m4a", 200, kThreeRows, 4.5, 60);
    blockRuns();
    start();
    auto& shown = show();
    ASSERT_EQ(model->selectedID(), running.id);
    model->resumeSelected();
    ASSERT_TRUE(model->busy());
    settle();
    auto& content = shown.content();
    // The running job is read-only: no editor, and it cannot be deleted.
    pane()->editRow(0);
    settle();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_FALSE(shown.actions().remove->isEnabled());

    // The finished one is picked with the mouse from the list...
    QListView* list = content.libraryView();
    ASSERT_TRUE(list->isEnabled());
    const QRect row = list->visualRect(content.libraryModel()->index(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    settle();
    ASSERT_EQ(model->selectedID(), done.id);
    EXPECT_FALSE(content.jobDetail()->stopButton()->isVisibleTo(window.get()));
    // ...searched...
    QTest::keyClick(&shown, Qt::Key_F, Qt::ControlModifier);
    pane()->searchField()->insert(QStringLiteral("二"));
    settle();
    EXPECT_EQ(pane()->rows()->rowCount(), 1);
    pane()->searchField()->clear();
    settle();
    // ...corrected...
    pane()->editRow(2);
    settle();
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "?");
    QTest::keyClick(editor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(texts()[2], "三行目。?");
    EXPECT_FALSE(model->error());
    // ...played and exported, and it could be deleted.
    pane()->list()->setFocus();
    player->calls.clear();
    QTest::keyClick(&shown, Qt::Key_Space);
    EXPECT_EQ(player->calls, (std::vector<std::string>{"play"}));
    EXPECT_TRUE(shown.actions().remove->isEnabled());
    panels->saveAnswers.push_back(dir / "done.txt");
    shown.actions().exports[0]->trigger();
    EXPECT_NE(test::readFile(dir / "done.txt").find("三行目。?"), std::string::npos);

    // Back on the running job, a file opened now waits; stopping the running job leaves
    // the view on it while the waiting file starts.
    model->setSelectedID(running.id);
    const auto next = dir / "next.mp3";
    std::ofstream(next) << "not really media";
    model->openFile(fileURLFromPath(next));
    EXPECT_EQ(model->queued(), 1u);
    settle();
    content.jobDetail()->stopButton()->click();
    ASSERT_TRUE(waitUntil(*model, [&] { return model->library().size() == 3; }));
    settle();
    EXPECT_EQ(model->selectedID(), running.id);
    EXPECT_EQ(content.jobDetail()->jobID(), running.id);
    EXPECT_EQ(model->message(), cancelledSavedTo("00:00:04"));
}

TEST_F(WorkdayTest, QuittingDuringWorkAsksFirst) {
    storeJob("long.m4a", 100, kThreeRows, 600, 1200);
    blockRuns();
    start();
    auto& shown = show();
    const auto button = [&](const char* text) -> QAbstractButton* {
        if (!shown.quitQuestion()) return nullptr;
        for (QAbstractButton* each : shown.quitQuestion()->buttons()) {
            if (each->text() == QString::fromUtf8(text)) return each;
        }
        return nullptr;
    };
    // Without work the window just closes.
    shown.close();
    settle();
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(shown.quitQuestion(), nullptr);
    shown.show();
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    settle();

    model->resumeSelected();
    ASSERT_TRUE(model->busy());
    // A file opened now waits: the question names it as one that will not be started.
    std::ofstream(dir / "next.mp3") << "not really media";
    model->openFile(fileURLFromPath(dir / "next.mp3"));
    ASSERT_EQ(model->queued(), 1u);
    QTest::keyClick(&shown, Qt::Key_Q, Qt::ControlModifier);
    settle();
    ASSERT_NE(shown.quitQuestion(), nullptr);
    EXPECT_EQ(shown.quitQuestion()->text().toStdString(),
              "処理中の作業があります。終了すると 00:10:00 より後の部分はやり直しになります。"
              "待機中の 1 件（next.mp3）は開始されません。終了しますか？");
    // The question follows the work while it waits: a file taken out of the queue is
    // no longer named.
    model->withdrawWaiting(model->waiting().front().ticket);
    settle();
    EXPECT_EQ(shown.quitQuestion()->text().toStdString(),
              "処理中の作業があります。終了すると 00:10:00 より後の部分はやり直しになります。"
              "終了しますか？");
    ASSERT_NE(button("キャンセル"), nullptr);
    button("キャンセル")->click();
    settle();
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.quitQuestion(), nullptr);
    EXPECT_TRUE(model->busy());

    shown.close();
    settle();
    ASSERT_NE(button("終了"), nullptr);
    button("終了")->click();
    settle();
    EXPECT_FALSE(shown.isVisible());
}

TEST_F(WorkdayTest, ARestartShowsHowEachJobsLastRunEnded) {
    const Job stopped = storeJob("stopped.m4a", 100, kThreeRows, 30, 60);
    const Job failed = storeJob("failed.m4a", 200, kThreeRows, 30, 60);
    const Job finished = storeJob("finished.m4a", 300, kThreeRows, 30, 60);
    const Job untouched = storeJob("untouched.m4a", 50, kThreeRows, 30, 60);
    run = [](Job job, const std::filesystem::path& root, std::weak_ptr<RunReceiver>,
             std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        if (job.source.find("stopped") != std::string::npos) {
            test::waitForStop(stop);
            throw CancellationError();
        }
        if (job.source.find("failed") != std::string::npos) {
            throw TranscribeError("音声を読み取れません：failed.m4a");
        }
        // As the runner does: the last window is saved before the run returns.
        job.checkpoint = job.length;
        JobStore::saveJob(job, root);
        return job;
    };
    start();
    show();
    for (const Job& job : {failed, finished, stopped}) {
        model->setSelectedID(job.id);
        model->resumeSelected();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->runningID() == stopped.id; }, 20000));
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
    settle();

    // What the window shows of every job: its row's text and colour, and its status line.
    struct Shown {
        std::string row, status;
        bool red = false, error = false;
        bool operator==(const Shown&) const = default;
    };
    const auto look = [&] {
        std::vector<Shown> all;
        auto& content = window->content();
        for (const Job& job : {stopped, failed, finished, untouched}) {
            model->setSelectedID(job.id);
            settle();
            const QModelIndex index =
                content.libraryModel()->index(*content.libraryModel()->rowOf(job.id));
            const ui::StatusLine* status = content.jobDetail()->statusLine();
            all.push_back({index.data(ui::LibraryModel::ProgressTextRole).toString().toStdString(),
                           status->text().toStdString(),
                           index.data(ui::LibraryModel::FailedRole).toBool(),
                           status->showsError()});
        }
        return all;
    };
    const std::vector<Shown> before = look();
    EXPECT_EQ(before[0].status, cancelledSavedTo("00:00:30"));
    EXPECT_TRUE(before[1].red);
    EXPECT_TRUE(before[1].error);
    EXPECT_NE(before[1].status.find("音声を読み取れません：failed.m4a"), std::string::npos)
        << before[1].status;
    EXPECT_EQ(before[2].row, "完了");
    EXPECT_EQ(before[2].status, "完了");

    window.reset();
    model->shutdown();
    model.reset();
    start();
    show();
    const std::vector<Shown> after = look();
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].row, before[i].row) << i;
        EXPECT_EQ(after[i].status, before[i].status) << i;
        EXPECT_EQ(after[i].red, before[i].red) << i;
        EXPECT_EQ(after[i].error, before[i].error) << i;
    }
    // A job that never ran in that session has no ending to show.
    EXPECT_FALSE(after[3].red);
    EXPECT_FALSE(decodeJob(test::readFile(jobs / untouched.fileName()))->lastOutcome);
}

TEST_F(WorkdayTest, FilesChosenTogetherWaitInTheListAndCanBeTakenOut) {
    const Job older = storeJob("older.m4a", 100, kThreeRows, 30, 60);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
        std::ofstream(dir / name) << "not really media";
    }
    blockRuns();
    // The real open panel, answered by typing four names into its field.
    auto dialogs = std::make_shared<ui::QtFileDialogs>();
    TranscribeModel::Dependencies dependencies;
    dependencies.jobsDirectory = jobs;
    dependencies.player = player;
    dependencies.panels = dialogs;
    dependencies.run = [this](Job job, const std::filesystem::path& root,
                              std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
                              std::shared_ptr<const MeasuredSource> measured) {
        return run(std::move(job), root, std::move(receiver), std::move(stop), std::move(measured));
    };
    dependencies.probe = [](const std::filesystem::path&, std::stop_token) { return 60.0; };
    dependencies.locateScript = [] { return std::nullopt; };
    model = std::make_unique<TranscribeModel>(std::move(dependencies));
    auto& shown = show();
    dialogs->setWindow(&shown);
    bool answered = false;
    QTimer::singleShot(200, [&] {
        auto* panel = shown.findChild<QFileDialog*>("panel.open");
        ASSERT_NE(panel, nullptr);
        panel->setDirectory(QString::fromStdString(dir.string()));
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("\"a.mp3\" \"b.mp3\" \"c.mp3\" \"d.mp3\""));
        QMetaObject::invokeMethod(panel, "accept");
        answered = true;
    });
    shown.actions().open->trigger();
    ASSERT_TRUE(answered);
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->runningID().has_value(); }, 20000));
    settle();

    // The first runs; the other three wait in the list, in their order, before the jobs.
    auto& content = shown.content();
    ui::LibraryModel* rows = content.libraryModel();
    const auto rowTexts = [&] { return libraryRowTexts(*rows); };
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"b.mp3 待機中", "c.mp3 待機中", "d.mp3 待機中",
                                                    "a.mp3 0% 保存済み", "older.m4a 50% 保存済み"}))
        << rowTexts().back();
    EXPECT_EQ(model->queued(), 3u);

    // The context menu takes c.mp3 out of the queue; Delete on a waiting row takes d.mp3.
    {
        std::unique_ptr<QMenu> menu(content.makeRowMenu(1, &shown));
        QAction* withdraw = menu->findChild<QAction*>("queue.withdraw");
        ASSERT_NE(withdraw, nullptr);
        EXPECT_EQ(menu->findChild<QAction*>("recording.delete"), nullptr);
        withdraw->trigger();
    }
    settle();
    QListView* list = content.libraryView();
    list->setFocus();
    list->setCurrentIndex(rows->index(1));
    settle();
    ASSERT_EQ(rows->index(1).data().toString().toStdString(), "d.mp3");
    QTest::keyClick(list, Qt::Key_Delete);
    settle();
    EXPECT_EQ(content.deleteDialog(), nullptr);  // nothing to confirm: no job is deleted

    // A job queued to go on waits in its own row and can be taken out the same way.
    model->setSelectedID(older.id);
    model->resumeSelected();
    settle();
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"b.mp3 待機中", "a.mp3 0% 保存済み",
                                                    "older.m4a 待機中・50% 保存済み"}));
    {
        std::unique_ptr<QMenu> menu(content.makeRowMenu(2, &shown));
        EXPECT_FALSE(menu->findChild<QAction*>("recording.delete")->isEnabled());
        menu->findChild<QAction*>("queue.withdraw")->trigger();
    }
    settle();
    EXPECT_EQ(model->queued(), 1u);
    EXPECT_EQ(rowTexts().back(), "older.m4a 50% 保存済み");
}

TEST_F(WorkdayTest, ARefusedFileIsANoticeOfTheWindowNamingItNotOfTheSelectedJob) {
    const Job done = storeJob("done.m4a", 100, kThreeRows);
    // Why each file is refused: its extension, its probe, or its run failing before
    // anything of it was saved (the new job is then dropped).
    struct Case {
        const char* file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "対応形式のローカルファイルを選んでください：MP3・M4A・WAV・MP4・MOV"},
        {"photo.mp3", "音声・動画ファイルとして認識できません"},
        {"cut.m4a", "ファイルが壊れているため読み取れません"},
        {"far.wav", "モデルをダウンロードできません：サーバーに接続できません"},
    };
    const auto reasonFor = [&](const std::filesystem::path& file) {
        for (const Case& c : cases) {
            if (file.filename() == c.file) return c.reason;
        }
        return std::string();
    };
    TranscribeModel::Dependencies dependencies;
    dependencies.jobsDirectory = jobs;
    dependencies.player = player;
    dependencies.panels = panels;
    dependencies.run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                           std::stop_token, std::shared_ptr<const MeasuredSource>) -> Job {
        throw TranscribeError(reasonFor(*pathFromFileURL(job.source)));
    };
    dependencies.probe = [&](const std::filesystem::path& file, std::stop_token) {
        if (file.filename() == "photo.mp3" || file.filename() == "cut.m4a") {
            throw TranscribeError(reasonFor(file));
        }
        return 60.0;
    };
    dependencies.locateScript = [] { return std::nullopt; };
    model = std::make_unique<TranscribeModel>(std::move(dependencies));
    auto& shown = show();
    auto& content = shown.content();
    ASSERT_EQ(model->selectedID(), done.id);
    // A job with no news of its own shows no hint about opening files.
    const ui::StatusLine* status = content.jobDetail()->statusLine();
    EXPECT_EQ(status->text().toStdString().find("音声・動画ファイルを開くか"), std::string::npos)
        << status->text().toStdString();
    EXPECT_FALSE(content.noticeBar()->isVisibleTo(&shown));

    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(dir / c.file) << "not really media";
        model->openFile(fileURLFromPath(dir / c.file));
        ASSERT_TRUE(waitForWork(*model));
        settle();
        expected.push_back(std::string(c.file) + " を開けませんでした：" + c.reason);
        // The finished job stays selected and looks as it did: no error under it...
        EXPECT_EQ(model->selectedID(), done.id);
        ASSERT_NE(content.jobDetail(), nullptr);
        EXPECT_FALSE(content.jobDetail()->statusLine()->showsError());
        EXPECT_EQ(content.jobDetail()->statusLine()->text().toStdString().find(c.reason),
                  std::string::npos);
        const QModelIndex row =
            content.libraryModel()->index(*content.libraryModel()->rowOf(done.id));
        EXPECT_FALSE(row.data(ui::LibraryModel::FailedRole).toBool());
        EXPECT_EQ(row.data(ui::LibraryModel::ProgressTextRole).toString().toStdString(), "完了");
        // ...and the window's notice names the file, the earlier ones kept.
        EXPECT_TRUE(content.noticeBar()->isVisibleTo(&shown));
        QStringList lines;
        for (const auto& line : expected) lines << QString::fromStdString(line);
        EXPECT_EQ(content.noticeText()->text(), lines.join('\n'));
    }
    EXPECT_EQ(model->library().size(), 1u);  // the dropped job is gone

    // The notices stay when another job is selected, and go when dismissed.
    model->setSelectedID(std::nullopt);
    settle();
    EXPECT_TRUE(content.noticeBar()->isVisibleTo(&shown));
    EXPECT_EQ(content.emptyStatus()->text().toStdString(), kWelcome);
    content.noticeDismiss()->click();
    settle();
    EXPECT_FALSE(content.noticeBar()->isVisibleTo(&shown));
    EXPECT_TRUE(model->windowNotices().empty());
}

// A file whose new job comes to nothing (its run fails before anything of it is saved)
// leaves the view where the user had it, not on the job at the top of the list.
TEST_F(WorkdayTest, ARefusedFileLeavesTheSelectionWhereItWas) {
    const Job older = storeJob("older.m4a", 100, kThreeRows);
    storeJob("newer.m4a", 200, kThreeRows);
    run = [](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
             std::shared_ptr<const MeasuredSource>) -> Job {
        throw TranscribeError("ファイルが壊れているため読み取れません");
    };
    start();
    auto& shown = show();
    auto& content = shown.content();
    model->setSelectedID(older.id);
    settle();
    std::ofstream(dir / "cut.mp3") << "not really media";
    model->openFile(fileURLFromPath(dir / "cut.mp3"));
    ASSERT_TRUE(waitForWork(*model));
    settle();
    EXPECT_EQ(model->library().size(), 2u);
    EXPECT_EQ(model->selectedID(), older.id);
    ASSERT_NE(content.jobDetail(), nullptr);
    EXPECT_EQ(content.jobDetail()->jobID(), older.id);
    EXPECT_EQ(content.libraryView()->currentIndex().row(),
              *content.libraryModel()->rowOf(older.id));
    EXPECT_TRUE(content.noticeBar()->isVisibleTo(&shown));
}

// A waiting file picked in the list is what the detail shows (not the job shown before),
// and Delete then takes that file out of the queue; what waits is told under the running
// job, not under a finished one.
TEST_F(WorkdayTest, AWaitingFileIsShownWhenPickedAndOnlyTheWorkTellsWhatWaits) {
    const Job older = storeJob("older.m4a", 100, kThreeRows);
    blockRuns();
    start();
    auto& shown = show();
    auto& content = shown.content();
    for (const char* name : {"a.mp3", "b.mp3"}) {
        std::ofstream(dir / name) << "not really media";
        model->openFile(fileURLFromPath(dir / name));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->runningID().has_value(); }, 20000));
    model->setSelectedID(older.id);
    settle();
    ASSERT_EQ(model->queued(), 1u);
    QListView* list = content.libraryView();
    ASSERT_EQ(content.libraryModel()->index(0).data().toString().toStdString(), "b.mp3");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(content.libraryModel()->index(0)).center());
    settle();
    EXPECT_EQ(model->selectedID(), std::nullopt);
    EXPECT_EQ(content.jobDetail(), nullptr);
    EXPECT_TRUE(content.waitingDetail()->isVisible());
    EXPECT_EQ(content.waitingTitle()->fullText().toStdString(), "b.mp3");
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_TRUE(shown.actions().remove->isEnabled());

    // The finished job says so, not what waits; the running one tells what waits.
    model->setSelectedID(older.id);
    settle();
    EXPECT_EQ(content.jobDetail()->statusLine()->text().toStdString(), "完了");
    model->setSelectedID(*model->runningID());
    settle();
    EXPECT_NE(
        content.jobDetail()->statusLine()->text().toStdString().find("（ほかに 1 件が待機中）"),
        std::string::npos);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(content.libraryModel()->index(0)).center());
    settle();
    ASSERT_TRUE(content.waitingDetail()->isVisible());

    // Delete, wherever the focus is, takes the shown file out; no deletion is asked for.
    content.waitingWithdrawButton()->setFocus();
    QTest::keyClick(&shown, Qt::Key_Delete);
    settle();
    EXPECT_EQ(content.deleteDialog(), nullptr);
    EXPECT_EQ(model->queued(), 0u);
    EXPECT_FALSE(content.waitingDetail()->isVisible());
    EXPECT_EQ(model->library().size(), 2u);
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
}

// Opening a file the list holds or waits for already makes a job of its own, and the
// window says so, since the rows then bear the same name.
TEST_F(WorkdayTest, OpeningAFileAgainSaysThatItIsListedAlready) {
    storeJob("talk.m4a", 100, kThreeRows);
    blockRuns();
    start();
    auto& shown = show();
    auto& content = shown.content();
    const std::string again =
        " を新しい文字起こしとして開きます：同じファイルの文字起こしが一覧にもあります";
    // Spelled another way: the same path with a "." in it.
    std::ofstream(dir / "talk.m4a") << "not really media";
    model->openFile(fileURLFromPath(dir / "." / "talk.m4a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->library().size() == 2; }, 20000));
    settle();
    EXPECT_EQ(model->windowNotices(), (std::vector<std::string>{"talk.m4a" + again}));
    EXPECT_TRUE(content.noticeBar()->isVisibleTo(&shown));

    for (const char* name : {"b.mp3", "b.mp3"}) {
        std::ofstream(dir / name) << "not really media";
        model->openFile(fileURLFromPath(dir / name));
    }
    settle();
    EXPECT_EQ(model->queued(), 2u);
    EXPECT_EQ(model->windowNotices().back(), "b.mp3" + again);
    EXPECT_EQ(model->windowNotices().size(), 2u);
    while (!model->waiting().empty()) model->withdrawWaiting(model->waiting().front().ticket);
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
}

TEST_F(WorkdayTest, SearchFindsSpeakerNamesAndEnterStepsThroughTheMatches) {
    // Forty rows, ten seconds apart, the speakers taking turns: display speaker 1 (named
    // 山田) has rows 0, 2, 4, …; speaker 2 (the default label 話者2) has rows 1, 3, 5, ….
    std::vector<Word> words;
    std::vector<SpeakerTurn> turns;
    for (int i = 0; i < 40; ++i) {
        words.push_back({i * 10.0, i * 10.0 + 1, "行" + std::to_string(i) + "。"});
        turns.push_back({i * 10.0 - 0.5, i * 10.0 + 1.5, i % 2 ? 3 : 7});
    }
    Job job = storeJob("meeting.m4a", 100, words, 400, 400, turns);
    job.names = {{1, "山田"}};
    JobStore::saveJob(job, jobs);
    start();
    auto& shown = show();
    shown.resize(900, 500);
    settle();
    QLineEdit* field = pane()->searchField();
    const auto search = [&](const char* query) {
        field->setText(QString::fromUtf8(query));
        settle();
        return pane()->matchCount()->text().toStdString();
    };
    const auto rowText = [&](int row) {
        return pane()->rows()->index(row).data().toString().toStdString();
    };
    // The name the user gave, the default label and the text, each counted where it occurs.
    EXPECT_EQ(search("山田"), "20 行（20 件）");
    EXPECT_EQ(rowText(1), "行2。");
    EXPECT_EQ(search("話者2"), "20 行（20 件）");
    EXPECT_EQ(rowText(0), "行1。");
    EXPECT_EQ(search("行3"), "11 行（11 件）");
    // A new name is found at once, the old one no more.
    EXPECT_EQ(search("佐藤"), "0 行（0 件）");
    EXPECT_EQ(pane()->rows()->rowCount(), 0);
    model->setSpeakerName(2, "佐藤");
    settle();
    EXPECT_EQ(pane()->matchCount()->text().toStdString(), "20 行（20 件）");
    EXPECT_EQ(search("話者2"), "0 行（0 件）");

    // Enter and Shift+Enter in the field select the next and the previous match, around
    // at the ends, and bring it into view.
    search("山田");
    field->setFocus();
    const auto selectedRow = [&]() -> int {
        const QModelIndexList rows = pane()->list()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    };
    const auto inView = [&](int row) {
        return pane()->list()->viewport()->rect().intersects(
            pane()->list()->visualRect(pane()->rows()->index(row)));
    };
    const struct {
        Qt::KeyboardModifiers modifiers;
        int row;
    } steps[] = {{Qt::NoModifier, 0},
                 {Qt::NoModifier, 1},
                 {Qt::ShiftModifier, 0},
                 {Qt::ShiftModifier, 19},
                 {Qt::NoModifier, 0}};
    ASSERT_FALSE(inView(19));  // the window is too short for all twenty
    for (const auto& step : steps) {
        QTest::keyClick(field, Qt::Key_Return, step.modifiers);
        settle();
        EXPECT_EQ(selectedRow(), step.row);
        EXPECT_TRUE(inView(step.row)) << step.row;
        EXPECT_TRUE(field->hasFocus());
    }
    EXPECT_EQ(rowText(19), "行38。");
}

// Find and replace: Enter steps through the matches with "k / N", 置換 replaces the
// current one and goes on, すべて置換 replaces the rest of the texts as one undo step and
// the speakers' names too; 強調表示 keeps every row and marks the matches.
TEST_F(WorkdayTest, FindAndReplaceCountsStepsAndReplacesTextsAndNames) {
    const std::vector<Word> words = {
        {1, 2, "山田です。山田です。"}, {4, 5, "違います。"}, {7, 8, "山田さん。"}};
    Job job =
        storeJob("talk.m4a", 100, words, 60, 60, std::vector<SpeakerTurn>{{0, 3, 0}, {3.5, 9, 1}});
    job.names = {{2, "山田花子"}};
    JobStore::saveJob(job, jobs);
    start();
    auto& shown = show();
    QLineEdit* field = pane()->searchField();
    field->setText(QStringLiteral("山田"));
    settle();
    // Four in the texts (two in the first row) and one in a name, over three rows.
    EXPECT_EQ(pane()->matchCount()->text().toStdString(), "3 行（5 件）");
    EXPECT_TRUE(pane()->replaceField()->isVisible());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(pane()->matchCount()->text().toStdString(), "1 / 5");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pane()->matchCount()->text().toStdString(), "2 / 5");
    EXPECT_EQ(pane()->rows()->idAt(pane()->list()->currentIndex().row()), 0);  // the same row

    pane()->replaceField()->setText(QStringLiteral("佐藤"));
    pane()->replaceButton()->click();  // the second match of the first row
    settle();
    EXPECT_EQ(texts()[0], "山田です。佐藤です。");
    EXPECT_EQ(pane()->matchCount()->text().toStdString(), "2 / 4");

    pane()->highlightCheckBox()->setChecked(true);
    settle();
    EXPECT_EQ(pane()->rows()->rowCount(), 3);  // 違います。 is shown too, without a match
    EXPECT_EQ(pane()->matchCount()->text().toStdString(), "3 行（4 件）");

    pane()->replaceAllButton()->click();
    settle();
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"佐藤です。佐藤です。", "違います。", "佐藤さん。"}));
    ASSERT_NE(model->selectedJob(), nullptr);
    EXPECT_EQ(model->selectedJob()->names.at(2), "佐藤花子");
    EXPECT_EQ(pane()->matchCount()->text().toStdString(), "0 行（0 件）");
    // One undo takes all the texts of すべて置換 back, a second the single replacement.
    pane()->list()->setFocus();
    QTest::keyClick(&shown, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"山田です。佐藤です。", "違います。", "山田さん。"}));
    QTest::keyClick(&shown, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(texts()[0], "山田です。山田です。");
}

TEST_F(WorkdayTest, TheFilePanelWritesSizesDatesAndKindsTheJapaneseWayUnderACLocale) {
    ASSERT_EQ(QLocale::system().name().toStdString(), "C");  // as tests/ui/main.cpp sets it
    const auto file = dir / "a.mp3";
    std::ofstream(file) << std::string(625, 'x');
    std::filesystem::create_directory(dir / "録音");
    {
        QFile stamp(QString::fromStdString(file.string()));
        ASSERT_TRUE(stamp.open(QIODevice::ReadWrite));
        ASSERT_TRUE(stamp.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(8, 5)),
                                      QFileDevice::FileModificationTime));
    }
    start();
    auto& shown = show();
    auto dialogs = std::make_shared<ui::QtFileDialogs>();
    dialogs->setWindow(&shown);
    std::string size, date, kind, folderKind;
    QTimer::singleShot(200, [&] {
        auto* panel = shown.findChild<QFileDialog*>("panel.open");
        ASSERT_NE(panel, nullptr);
        panel->setDirectory(QString::fromStdString(dir.string()));
        auto* view = panel->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        const auto row = [&](const QString& name) -> int {
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
                if (view->model()->index(r, 0, view->rootIndex()).data().toString() == name)
                    return r;
            }
            return -1;
        };
        const QString mp3 = QStringLiteral("a.mp3"), folder = QStringLiteral("録音");
        EXPECT_TRUE(QTest::qWaitFor([&] { return row(mp3) >= 0 && row(folder) >= 0; }, 10000));
        if (row(mp3) >= 0 && row(folder) >= 0) {
            const QAbstractItemModel* files = view->model();
            const auto text = [&](const QString& name, int column) {
                return files->index(row(name), column, view->rootIndex())
                    .data()
                    .toString()
                    .toStdString();
            };
            size = text(mp3, 1);
            kind = text(mp3, 2);
            date = text(mp3, 3);
            folderKind = text(folder, 2);
        }
        panel->reject();
    });
    EXPECT_TRUE(dialogs->getOpenFiles({}).empty());
    EXPECT_EQ(size, "625 バイト");
    EXPECT_EQ(date, "2026/03/04 8:05");
    EXPECT_EQ(kind, "MP3 ファイル");
    EXPECT_EQ(folderKind, "フォルダー");
}

}  // namespace
}  // namespace kotovane::testing
