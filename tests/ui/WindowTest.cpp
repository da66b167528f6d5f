// The window's menu bar and keyboard, Qt's own Japanese texts, exports read back by
// other programs, and the size the window needs.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "UiFixture.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"

namespace kotovane::testing {
namespace {

// These words make two rows, 0–1 s and 4–5 s, with a 3 s pause between them. Several tests rely on
// that split and on the words ending by 5 s.
const std::vector<Word> kRows = {
    {0.0, 0.5, "hello"}, {0.5, 1.0, "there."}, {4.0, 4.5, "second"}, {4.5, 5.0, "row."}};

// Runs the command through the shell and reads its standard output to the end. Callers add 2>&1 so
// that a tool's error message lands in the compared text. If the pipe can't be opened the result
// is empty.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

class WindowTest : public UiTest {
  protected:
    // Needs start() first, because the window takes a reference to the model. Shortcuts reach only
    // an active window, so it waits for activation; that check is an EXPECT because ASSERT can't
    // be used in a function that returns a value.
    ui::MainWindow& show(ui::VideoSurfaceFactory surfaces = {}) {
        window = std::make_unique<ui::MainWindow>(*model, std::move(surfaces));
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        return *window;
    }
    void TearDown() override {
        // The window refers to the model, which the base TearDown destroys, so the window must go
        // first.
        window.reset();
        UiTest::TearDown();
    }
    std::unique_ptr<ui::MainWindow> window;
};

TEST_F(WindowTest, MenuBarCarriesEveryActionWithItsShortcut) {
    storeJob("talk.m4a", 100, kRows);
    start();
    auto& shown = show();
    struct Entry {
        const char* menu;
        const char* text;
        QKeySequence shortcut;
    };
    // An empty QKeySequence demands that the action has no shortcut. The order inside a menu is
    // not checked, and a menu may hold further entries.
    const std::vector<Entry> expected = {
        {"ファイル(&F)", "音声・動画を開く…", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"ファイル(&F)", "書き出し…", QKeySequence(Qt::CTRL | Qt::Key_E)},
        {"ファイル(&F)", "一覧から削除…", QKeySequence(Qt::Key_Delete)},
        {"ファイル(&F)", "終了", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"編集(&E)", "元に戻す", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"編集(&E)", "やり直す", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"編集(&E)", "コピー", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"編集(&E)", "すべてコピー", QKeySequence()},
        {"編集(&E)", "検索", QKeySequence(Qt::CTRL | Qt::Key_F)},
        {"編集(&E)", "検索をクリア", QKeySequence(Qt::Key_Escape)},
        {"表示(&V)", "サイドバー", QKeySequence(Qt::CTRL | Qt::Key_B)},
        {"再生(&P)", "再生・一時停止", QKeySequence(Qt::Key_Space)},
        {"再生(&P)", "5 秒戻る", QKeySequence(Qt::Key_Left)},
        {"再生(&P)", "5 秒進む", QKeySequence(Qt::Key_Right)},
        {"ヘルプ(&H)", "Kotovane について", QKeySequence()},
    };
    std::map<QString, QMenu*> menus;
    QStringList titles;
    for (QAction* action : shown.menuBar()->actions()) {
        titles << action->text();
        menus[action->text()] = action->menu();
    }
    EXPECT_EQ(titles,
              (QStringList{"ファイル(&F)", "編集(&E)", "表示(&V)", "再生(&P)", "ヘルプ(&H)"}));
    for (const Entry& entry : expected) {
        // Looking up a title that is missing inserts a null menu, which the next assertion
        // reports.
        QMenu* menu = menus[QString::fromUtf8(entry.menu)];
        ASSERT_NE(menu, nullptr) << entry.menu;
        QAction* found = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == QString::fromUtf8(entry.text)) found = action;
        }
        ASSERT_NE(found, nullptr) << entry.text;
        EXPECT_EQ(found->shortcut(), entry.shortcut) << entry.text;
    }
    // The export forms are there too, each its own entry.
    QStringList forms;
    // The order matters beyond this test: others pick a form by its index, 1 for SRT, 2 for WebVTT
    // and 3 for JSON.
    for (QAction* action : shown.actions().exports) forms << action->text();
    EXPECT_EQ(forms, (QStringList{"時刻付きテキスト（TXT）", "字幕（SRT）", "字幕（WebVTT）",
                                  "単語と時刻（JSON）"}));
    // No button keeps a shortcut of its own beside the menu's (an ambiguous key does
    // nothing at all).
    for (QPushButton* button : shown.findChildren<QPushButton*>()) {
        EXPECT_TRUE(button->shortcut().isEmpty()) << button->text().toStdString();
    }
}

TEST_F(WindowTest, KeysPlaySeekSearchAndDelete) {
    Job job = storeJob("talk.m4a", 100, kRows, 20, 20);
    start();
    auto& shown = show();
    ui::JobDetail* detail = shown.content().jobDetail();
    ASSERT_NE(detail, nullptr);
    // Showing the window has already selected the only job and loaded its source. The calls this
    // made are cleared next, so the log holds only what the keys cause.
    ASSERT_TRUE(player->item);
    player->calls.clear();

    // The position starts at 0, set when the source was loaded, and the double moves at once on
    // each seek: 0, 5, 10, then back to 5. Space plays while paused and pauses while playing.
    QTest::keyClick(&shown, Qt::Key_Space);
    QTest::keyClick(&shown, Qt::Key_Right);
    QTest::keyClick(&shown, Qt::Key_Right);
    QTest::keyClick(&shown, Qt::Key_Left);
    QTest::keyClick(&shown, Qt::Key_Space);
    EXPECT_EQ(player->calls, (std::vector<std::string>{"play", "seek-exact:5", "seek-exact:10",
                                                       "seek-exact:5", "pause"}));
    // Seeking stops at both ends of the recording.
    player->calls.clear();
    // 2 − 5 is held at 0, and below 18 + 5 = 23 is held at 20. The player's own length is still
    // not a number here, so the upper end comes from the stored job.
    player->moveTo(2);
    QTest::keyClick(&shown, Qt::Key_Left);
    player->moveTo(18);
    QTest::keyClick(&shown, Qt::Key_Right);
    EXPECT_EQ(player->calls, (std::vector<std::string>{"seek-exact:0", "seek-exact:20"}));

    // Ctrl+F goes to the search field, where Space, the arrows and Delete edit the text.
    player->calls.clear();
    QTest::keyClick(&shown, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* search = detail->pane()->searchField();
    ASSERT_TRUE(search->hasFocus());
    // The steps show that each key reached the field: Space makes "se ", Left goes back before the
    // space, and Delete removes it, leaving "se". A key taken by a menu shortcut would leave other
    // text, a player call or a delete dialog.
    QTest::keyClicks(search, "se");
    QTest::keyClick(search, Qt::Key_Space);
    QTest::keyClick(search, Qt::Key_Left);
    QTest::keyClick(search, Qt::Key_Delete);
    EXPECT_EQ(search->text().toStdString(), "se");
    EXPECT_EQ(model->search(), "se");
    EXPECT_TRUE(player->calls.empty());
    EXPECT_EQ(shown.content().deleteDialog(), nullptr);
    // Esc clears it.
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(model->search(), "");
    EXPECT_TRUE(search->text().isEmpty());

    // Delete, outside a text field, asks before removing the selected job.
    detail->pane()->list()->setFocus();
    QTest::keyClick(&shown, Qt::Key_Delete);
    ASSERT_NE(shown.content().deleteDialog(), nullptr);
    ASSERT_TRUE(shown.content().recordingToDelete());
    EXPECT_EQ(shown.content().recordingToDelete()->id, job.id);
    // The dialog opens without blocking the key press, and the job stays in the library until it
    // is accepted.
    EXPECT_EQ(model->library().size(), 1u);
    shown.content().deleteDialog()->accept();
    settle();
    EXPECT_TRUE(model->library().empty());
}

TEST_F(WindowTest, ARowEditorKeepsTheKeysItTypesWithAndEscCancelsIt) {
    storeJob("talk.m4a", 100, kRows, 20, 20);
    start();
    auto& shown = show();
    auto* pane = shown.content().jobDetail()->pane();
    // A search is set so that the Esc check below can fail: if the window's clear-search shortcut
    // took the key, the text would be gone. Both rows contain an "e".
    model->setSearch("e");
    player->calls.clear();
    pane->editRow(0);
    // Lets the editor open and take focus. The ancestor check below then makes sure the focused
    // widget is the editor inside the list and not the search field.
    settle();
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(pane->list()->viewport()->isAncestorOf(editor));
    for (const auto key : {Qt::Key_Space, Qt::Key_Left, Qt::Key_Right, Qt::Key_Delete}) {
        QTest::keyClick(editor, key);
    }
    EXPECT_TRUE(player->calls.empty());
    EXPECT_EQ(shown.content().deleteDialog(), nullptr);
    // Esc is the editor's: the search stays.
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    EXPECT_EQ(model->search(), "e");
    EXPECT_FALSE(pane->list()->viewport()->isAncestorOf(QApplication::focusWidget()));
    // The two words stand together without a space because storeJob gives the job the language
    // ja-JP.
    EXPECT_EQ(model->lines()[0].text, "hellothere.");  // unchanged: the edit was cancelled
}

TEST_F(WindowTest, CtrlEOpensTheExportMenuAndTheKeyboardChoosesAForm) {
    storeJob("talk.m4a", 100, kRows, 20, 20);
    start();
    auto& shown = show();
    QMenu* menu = shown.content().jobDetail()->exportButton()->menu();
    QTest::keyClick(&shown, Qt::Key_E, Qt::ControlModifier);
    // The menu is open when the key press returns, so the following keys can be sent to it
    // directly.
    ASSERT_TRUE(menu->isVisible());
    const auto destination = dir / "talk.vtt";
    // The panel double answers from this queue, so the answer must be there before a form is
    // chosen.
    panels->saveAnswers.push_back(destination);
    // TXT is first: two steps down is WebVTT.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    settle();
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    // The proposed name is the recording's, talk.m4a, with the extension of the chosen form.
    EXPECT_EQ(panels->saveRequests[0].proposedName, "talk.vtt");
    EXPECT_TRUE(std::filesystem::exists(destination));
}

// 字幕の設定 of SRT, set in its dialog, lays the exported cues out: ffprobe reads their
// times back, and the lines ffmpeg reads hold at most the characters asked for.
TEST_F(WindowTest, SubtitleSettingsShapeTheExportedCues) {
    // The first eight words run without a pause from 0 to 8 s and hold 27 characters. After 2 s of
    // silence comes a word of only 0.3 s, which tests the shortest cue time. The single turn from
    // 0 to 12 s puts both rows under one speaker.
    const std::vector<Word> words = {
        {0, 1, "今日は"},   {1, 2, "とても"},       {2, 3, "良い"},
        {3, 4, "天気"},     {4, 5, "ですね、"},     {5, 6, "明日も"},
        {6, 7, "晴れると"}, {7, 8, "いいですね。"}, {10, 10.3, "はい。"}};
    storeJob("talk.m4a", 100, words, 20, 20, std::vector<SpeakerTurn>{{0, 12, 0}});
    start();
    auto& shown = show();
    // Exports through the menu and returns one text: a line of start and duration for each cue,
    // then a list of the lengths of the text lines.
    const auto exported = [&](const std::string& name) {
        const auto file = dir / name;
        panels->saveAnswers.push_back(file);
        shown.actions().exports[1]->trigger();  // 字幕（SRT）
        settle();
        const std::string times = commandOutput(
            "ffprobe -v error -show_entries "
            "packet=pts_time,duration_time -of csv=p=0 '" +
            file.string() + "' 2>&1");
        // Python skips blank lines, timing lines and cue numbers, then counts characters and not
        // bytes, so 今日は counts as 3.
        const std::string lines = commandOutput(
            "ffmpeg -v error -i '" + file.string() +
            "' -f srt - 2>&1 | python3 -c 'import sys; print([len(l.rstrip(\"\\r\\n\")) for l in "
            "sys.stdin if l.strip() and \"-->\" not in l and not l.strip().isdigit()])'");
        return times + lines;
    };
    // As before: one cue of two lines for the long row, the label in front.
    EXPECT_EQ(exported("before.srt"), "0.000000,8.000000\n10.000000,0.300000\n[19, 13, 8]\n");
    EXPECT_NE(test::readFile(dir / "before.srt").find("話者1： "), std::string::npos);

    // Index 0 is the SRT entry. Triggering it returns with the dialog open, so it can be found by
    // its object name.
    shown.actions().subtitleSettings[0]->trigger();
    auto* dialog = shown.findChild<ui::SubtitleSettingsDialog*>("export.subtitles");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->charactersField()->value(), 21);  // the 42 columns of the default
    dialog->charactersField()->setValue(8);
    dialog->linesField()->setValue(2);
    dialog->shortestField()->setValue(1);
    dialog->namesBox()->setChecked(false);
    dialog->accept();
    settle();
    // Eight characters a line, two lines a cue: the long row takes two cues timed by their
    // words; the short one stays 1 s; no label.
    EXPECT_EQ(exported("after.srt"),
              "0.000000,5.000000\n5.000000,3.000000\n10.000000,1.000000\n[6, 8, 7, 6, 3]\n");
    EXPECT_EQ(test::readFile(dir / "after.srt").find("話者"), std::string::npos);

    // WebVTT keeps its own settings: the defaults.
    EXPECT_EQ(model->subtitleSettings(ExportKind::vtt), SubtitleSettings{});
}

TEST_F(WindowTest, ExportsFromTheMenuAreReadBackByOtherPrograms) {
    Job job =
        storeJob("talk.m4a", 100, kRows, 20, 20, std::vector<SpeakerTurn>{{0, 2, 0}, {3, 6, 1}});
    // A ja-JP job joins its words without spaces; English is set so that the cues read "hello
    // there.". Saving again replaces the stored job, and it has to happen before start().
    job.language = "en-US";
    JobStore::saveJob(job, jobs);
    start();
    auto& shown = show();
    const auto vtt = dir / "talk.vtt";
    const auto json = dir / "talk.json";
    // Answers are used in order, so they must match the order of the two triggers: WebVTT, then
    // JSON.
    panels->saveAnswers = {vtt, json};
    shown.actions().exports[2]->trigger();
    shown.actions().exports[3]->trigger();
    ASSERT_EQ(panels->saveRequests.size(), 2u);
    // The panel is offered the folder of the recording, not the jobs folder below it.
    EXPECT_EQ(panels->saveRequests[0].directory, dir);

    // ffmpeg reads the WebVTT cues back, with their times and texts.
    const std::string srt =
        commandOutput("ffmpeg -v error -i '" + vtt.string() + "' -f srt - 2>&1");
    EXPECT_NE(srt.find("00:00:00,000 --> 00:00:01,000"), std::string::npos) << srt;
    EXPECT_NE(srt.find("hello there."), std::string::npos) << srt;
    EXPECT_NE(srt.find("00:00:04,000 --> 00:00:05,000"), std::string::npos) << srt;
    EXPECT_NE(srt.find("second row."), std::string::npos) << srt;

    // Python's JSON reader finds the rows, their speakers and their words.
    const std::string summary = commandOutput(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(len(d[\"rows\"]), [r[\"speaker\"] for r in d[\"rows\"]], "
        "[w[\"text\"] for r in d[\"rows\"] for w in r[\"words\"]])' '" +
        json.string() + "' 2>&1");
    // Speakers are counted from 0 in the stored turns and from 1 in the export, hence [1, 2]. The
    // comparison is exact, so a Python error message would fail it too.
    EXPECT_EQ(summary, "2 [1, 2] ['hello', 'there.', 'second', 'row.']\n");
}

TEST_F(WindowTest, QtsOwnTextsAreJapanese) {
    QLineEdit field;
    // The caller owns the menu that createStandardContextMenu() returns. Declared after the field,
    // it is deleted before it.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    // Qt adds mnemonics and shortcut texts to these entries, so the test looks for the words
    // inside the joined text and does not compare whole entries.
    const QString joined = texts.join('|');
    EXPECT_TRUE(joined.contains(QStringLiteral("元に戻す"))) << joined.toStdString();
    EXPECT_TRUE(joined.contains(QStringLiteral("貼り付け"))) << joined.toStdString();

    QFileDialog dialog(nullptr, {}, QString::fromStdString(dir.string()));
    // A native dialog would have no Qt button box to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove('&').toStdString(),
              "キャンセル");
}

TEST_F(WindowTest, TheWindowFitsSmallScreensAtBothScales) {
    // The tallest detail: a video with its preview, speakers and a long name.
    const auto clip = dir / "とても長い名前の会議の録画_2024-05-12_第3回_全体会議_午後の部.mp4";
    storeJob(clip.filename().string(), 100, kRows, 20, 20,
             std::vector<SpeakerTurn>{{0, 2, 0}, {3, 6, 1}});
    script = dir / "diarize.sh";  // the speaker options shown too
    start();
    // The factory returns a plain widget, enough for the preview to exist and take its room
    // without a video backend. Whoever passes the parent owns it.
    auto& shown = show([](QWidget* parent) { return new QWidget(parent); });
    ASSERT_NE(shown.content().jobDetail()->playback()->videoPreview(), nullptr);
    const QSize minimum = shown.minimumSizeHint().expandedTo(shown.minimumSize());
    // Room the desktop takes: a title bar and a panel.
    constexpr int kDecoration = 80;
    // Screen sizes are in physical pixels, while the window's minimum is in logical ones. The
    // tightest case is scale 2 on 1366 × 768: at most 683 wide and (768 − 160) / 2 = 304 high.
    struct Screen {
        int scale, width, height;
    };
    for (const Screen screen :
         {Screen{1, 1366, 768}, Screen{2, 1366, 768}, Screen{2, 1600, 1000}}) {
        EXPECT_LE(minimum.width() * screen.scale, screen.width) << screen.scale;
        EXPECT_LE(minimum.height() * screen.scale, screen.height - kDecoration * screen.scale)
            << screen.scale << ": " << minimum.width() << "×" << minimum.height();
    }
    // And at that size nothing overlaps: the window really takes it, the detail gets the
    // height it needs, the open button is in view and the options scroll to the caption.
    shown.resize(minimum);
    settle();
    EXPECT_EQ(shown.size(), minimum);
    ui::Content& content = shown.content();
    EXPECT_GE(content.jobDetail()->height(), content.jobDetail()->minimumSizeHint().height());
    QWidget* open = content.openButton();
    // The visible region leaves out parts that are clipped or covered, so it equals the full
    // rectangle only if the whole button shows.
    EXPECT_EQ(open->visibleRegion().boundingRect(), open->rect());
    QScrollArea* scroll = content.optionsScroll();
    QWidget* part = content.caption();
    scroll->ensureWidgetVisible(part);
    settle();
    // Maps the caption into the viewport's coordinates after scrolling. The check passes only if
    // all of it fits, not just an edge.
    const QRect shownPart(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shownPart));
}

TEST_F(WindowTest, TheSidebarFoldsAwayAndComesBack) {
    storeJob("talk.m4a", 100, kRows);
    start();
    auto& shown = show();
    QAction* sidebar = shown.actions().sidebar;
    ASSERT_TRUE(sidebar->isChecked());
    QTest::keyClick(&shown, Qt::Key_B, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(sidebar->isChecked());
    EXPECT_FALSE(shown.content().sidebar()->isVisible());
    // The detail must take over the room the sidebar gave up; hiding the list alone would not be
    // enough.
    EXPECT_GT(shown.content().jobDetail()->width(), 900);
    sidebar->trigger();
    settle();
    EXPECT_TRUE(sidebar->isChecked());
    // Coming back means a usable width, so a sidebar restored as a thin strip fails here.
    EXPECT_GE(shown.content().sidebar()->width(), 180);
}

TEST_F(WindowTest, AnEmptyLibrarySaysSo) {
    start();
    auto& shown = show();
    EXPECT_TRUE(shown.content().emptyLibraryNotice()->isVisible());
    EXPECT_FALSE(shown.content().libraryView()->isVisible());
    // A disabled action ignores its shortcut as well, so Delete, Ctrl+E and Space do nothing
    // without a job.
    EXPECT_FALSE(shown.actions().remove->isEnabled());
    EXPECT_FALSE(shown.actions().exportMenu->isEnabled());
    EXPECT_FALSE(shown.actions().playPause->isEnabled());
}

TEST_F(WindowTest, LongNamesElideInTheMiddle) {
    const std::string name = "Quarterly_Planning_Meeting_Recording_With_A_Very_Long_Name_Final.m4a";
    storeJob(name, 100, kRows);
    start();
    auto& shown = show();
    ui::ElidedLabel* title = shown.content().jobDetail()->title();
    // Narrow enough that the name can't fit, which forces the label to shorten it. text() is what
    // is drawn, while fullText() and the tooltip keep the whole name.
    shown.resize(700, 600);
    settle();
    const QString text = title->text();
    EXPECT_TRUE(text.contains(QStringLiteral("…"))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Quarterly"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("Final.m4a"))) << text.toStdString();
    EXPECT_EQ(title->fullText().toStdString(), name);
    EXPECT_EQ(title->toolTip().toStdString(), name);
    // One line, not a word broken over two.
    EXPECT_LE(title->height(), title->fontMetrics().lineSpacing() * 3 / 2);
}

TEST_F(WindowTest, TheTextColumnStartsAtOnePlaceWhateverTheSpeakerLabel) {
    // Three turns: speaker 1 named long, speaker 2 with its default label.
    Job job = storeJob("talk.m4a", 100,
                       {{0.0, 0.5, "一行目。"}, {3.0, 3.5, "二行目。"}, {6.0, 6.5, "三行目。"}}, 20,
                       20, std::vector<SpeakerTurn>{{0, 2, 0}, {2.5, 5, 1}, {5.5, 8, 0}});
    job.names = {{1, "とても長い名前の司会者"}};
    JobStore::saveJob(job, jobs);
    start();
    auto& shown = show();
    auto* pane = shown.content().jobDetail()->pane();
    QListView* list = pane->list();
    ASSERT_EQ(pane->rows()->rowCount(), 3);
    // Builds the option the way a view would, so the delegate's layout can be asked for directly,
    // without painting. The rectangle is set for each row in the loop.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.font = list->font();
    std::vector<int> lefts, speakerWidths;
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = pane->rows()->index(row);
        option.rect = list->visualRect(index);
        const auto g = pane->delegate()->geometry(option, index);
        lefts.push_back(g.text.left());
        speakerWidths.push_back(g.speaker.width());
    }
    // The label widths must differ first; with equal labels, equal text positions would prove
    // nothing.
    EXPECT_NE(speakerWidths[0], speakerWidths[1]);
    EXPECT_EQ(lefts[0], lefts[1]);
    EXPECT_EQ(lefts[1], lefts[2]);
    // The shared column also lies beyond the width of the first row's label, so alignment isn't
    // reached by letting text run under it.
    EXPECT_GT(lefts[0], speakerWidths[0]);
}

}  // namespace
}  // namespace kotovane::testing
