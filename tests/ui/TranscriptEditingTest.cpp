// Correcting, copying and searching the rows through the real pane: an edit typed into a
// row is saved and read back after a restart and by ffmpeg from an SRT export, undone and
// redone; a row's speaker changes from its menu; a running job refuses; selected rows
// copy as TXT lines; the search counts and marks its matches; the empty states; and a
// click on a row's text leaves the next click on a time free to seek.
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPlainTextEdit>

#include "UiFixture.h"
#include "store/JobJson.h"
#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptExporter.h"
#include "ui/TranscriptPane.h"

namespace kotovane::testing {
namespace {

// Three rows: [1, 2) "一行目。", [4, 5) "二行目。", [7, 8) "三行目。"
const std::vector<Word> kThreeRows = {{1, 2, "一行目。"}, {4, 5, "二行目。"}, {7, 8, "三行目。"}};

using test::readFile;

// Drives one real pane over the model that UiTest provides. A test stores its job, calls start()
// to load it, then show() to build the pane on the selected job. Edits go in as mouse, key and
// input method events, and the results are read from three places: the model's lines, the
// clipboard and the job file on disk.
class EditingTest : public UiTest {
  protected:
    // Dereferences the selected job, so start() must have selected one first. The fixed size keeps
    // row positions repeatable, and settle() lets the list lay itself out before a test asks for
    // areas. The reference lasts until the pane is reset or shown again.
    ui::TranscriptPane& show() {
        pane = std::make_unique<ui::TranscriptPane>(*model, *model->selectedJob(), nullptr);
        pane->resize(600, 400);
        pane->show();
        settle();
        return *pane;
    }
    // The pane was built on the model, so it goes before the base class clears up what it
    // provides.
    void TearDown() override {
        pane.reset();
        UiTest::TearDown();
    }
    // The areas of the row at a list position, in viewport coordinates.
    ui::TranscriptRowDelegate::Geometry areas(int row) {
        // The delegate works out its areas from the option, so it gets the list's own rectangle
        // and font; with others the clicks would miss what is drawn.
        QStyleOptionViewItem option;
        option.rect = pane->list()->visualRect(pane->rows()->index(row));
        option.font = pane->list()->font();
        option.widget = pane->list();
        return pane->delegate()->geometry(option, pane->rows()->index(row));
    }
    // Searches the list's descendants and gives null if there is no editor. A closed editor can
    // exist for a while before it is deleted, which is why tests also ask whether it is visible.
    QPlainTextEdit* openEditor() { return pane->list()->findChild<QPlainTextEdit*>(); }
    // A single click goes first, as with a real mouse, so whatever one click does to the row has
    // happened before the double click arrives.
    void doubleClick(const QPoint& at) {
        QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(pane->list()->viewport(), Qt::LeftButton, {}, at);
        settle();
    }
    // Double-clicks the row's text, replaces it by typing and presses Enter.
    void typeInto(int row, const QString& text) {
        // Aims just inside the top left corner, which hits the text area however short the text or
        // tall the row.
        doubleClick(areas(row).text.topLeft() + QPoint(4, 4));
        QPlainTextEdit* editor = openEditor();
        // A failed ASSERT leaves only this helper, not the calling test, which then fails at its
        // own checks on the text.
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->isVisible());
        editor->selectAll();
        // Japanese arrives from the input method, committed text replacing the selection.
        QInputMethodEvent input;
        input.setCommitString(text);
        QApplication::sendEvent(editor, &input);
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
    }
    // Taken from the model and not from the list, so a search filter does not change the result.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& line : model->lines()) out.push_back(line.text);
        return out;
    }
    // Decodes the file itself, past the model, so a test can tell a saved change from one held in
    // memory.
    std::optional<Job> stored(const Uuid& id) {
        return decodeJob(readFile(jobs / (id.string() + ".json")));
    }

    std::unique_ptr<ui::TranscriptPane> pane;
};

// Follows one correction through memory, the job file, a restarted model and an exported subtitle
// file.
TEST_F(EditingTest, ATypedCorrectionIsSavedSurvivesARestartAndIsExported) {
    const Job job = storeJob("talk.m4a", 100, kThreeRows);
    start();
    show();
    typeInto(1, QStringLiteral("二行目を直した。"));
    EXPECT_FALSE(openEditor() && openEditor()->isVisible());
    EXPECT_EQ(texts(), (std::vector<std::string>{"一行目。", "二行目を直した。", "三行目。"}));
    // Only the wording may change: row 1 keeps the span [4, 5) of the word it came from.
    EXPECT_EQ(model->lines()[1].start, 4);
    EXPECT_EQ(model->lines()[1].end, 5);
    EXPECT_FALSE(model->error());

    // The file holds it at once; a new model reads it back.
    const auto saved = stored(job.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(TranscriptBuilder::buildLines(*saved)[1].text, "二行目を直した。");
    // The pane goes before the model it shows, and the model is shut down before it is destroyed.
    // The texts compared next can then come only from the file.
    pane.reset();
    model->shutdown();
    model.reset();
    start();
    show();
    EXPECT_EQ(texts(), (std::vector<std::string>{"一行目。", "二行目を直した。", "三行目。"}));

    // The SRT export, converted by ffmpeg, carries the corrected row at its time.
    panels->saveAnswers.push_back(dir / "out.srt");
    model->exportTranscript(ExportKind::srt);
    const auto vtt = dir / "out.vtt";
    // -nostdin keeps ffmpeg from reading the test's own input, and -y stops it from asking about
    // an existing file.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" +
                                (dir / "out.srt").string() + "' '" + vtt.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string converted = readFile(vtt);
    // WebVTT may leave out zero hours, so the row at 4 to 5 s is expected as 00:04.000 to
    // 00:05.000.
    EXPECT_NE(converted.find("00:04.000 --> 00:05.000\n二行目を直した。"), std::string::npos)
        << converted;
    EXPECT_NE(converted.find("一行目。"), std::string::npos);
}

// Two edits in different rows are undone one at a time, so the order of the undo steps shows: row
// 2, edited last, goes back first, then row 0.
TEST_F(EditingTest, UndoAndRedoFollowTheShortcutsAndTheFile) {
    const Job job = storeJob("talk.m4a", 100, kThreeRows);
    start();
    auto& shown = show();
    EXPECT_FALSE(shown.undoAction()->isEnabled());
    typeInto(0, QStringLiteral("最初。"));
    typeInto(2, QStringLiteral("最後。"));
    EXPECT_TRUE(shown.undoAction()->isEnabled());
    EXPECT_FALSE(shown.redoAction()->isEnabled());

    // The editor had the focus while typing; the list takes it back so that the shortcuts start
    // from there.
    shown.list()->setFocus();
    QTest::keyClick(shown.list(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(texts(), (std::vector<std::string>{"最初。", "二行目。", "三行目。"}));
    QTest::keyClick(shown.list(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(texts(), (std::vector<std::string>{"一行目。", "二行目。", "三行目。"}));
    EXPECT_FALSE(shown.undoAction()->isEnabled());
    EXPECT_EQ(stored(job.id)->words, kThreeRows);  // the original words, times and all

    QTest::keyClick(shown.list(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(texts(), (std::vector<std::string>{"最初。", "二行目。", "三行目。"}));
    // Two edits were undone and one redone, so the change to row 2 still waits to be redone.
    EXPECT_TRUE(shown.redoAction()->isEnabled());
    EXPECT_EQ(TranscriptBuilder::buildLines(*stored(job.id))[0].text, "最初。");

    // A new correction drops what was undone.
    typeInto(1, QStringLiteral("中。"));
    // The waiting change to row 2 is gone now: redoing it after a newer edit would mix two
    // histories.
    EXPECT_FALSE(shown.redoAction()->isEnabled());
}

// The turns carry the speaker values 5 and 8, which the lines number 1 and 2. Row 0 lies in the
// first turn, rows 1 and 2 in the second, so changing row 1 alone has to separate it from its
// neighbour.
TEST_F(EditingTest, ARowTakesAnotherSpeakerFromItsMenu) {
    const Job job = storeJob("talk.m4a", 100, kThreeRows, 60, 60,
                             std::vector<SpeakerTurn>{{0, 3, 5}, {3, 9, 8}});
    start();
    auto& shown = show();
    ASSERT_EQ(model->lines()[1].speaker, 2);
    auto menu = shown.rowMenu(1);
    ASSERT_TRUE(menu);
    QMenu* speakers = nullptr;
    // Entries without a submenu are passed over, and the right submenu is known by its title.
    for (QAction* action : menu->actions()) {
        if (action->menu() && action->text() == QStringLiteral("話者を変更"))
            speakers = action->menu();
    }
    ASSERT_NE(speakers, nullptr);
    QStringList labels;
    for (QAction* action : speakers->actions()) labels << action->text();
    // Two speakers occur in the job; the third entry offers one that no row has yet.
    EXPECT_EQ(labels, (QStringList{"話者1", "話者2", "話者3"}));
    EXPECT_TRUE(speakers->actions()[1]->isChecked());
    speakers->actions()[0]->trigger();
    settle();

    ASSERT_EQ(model->lines().size(), 3u);
    EXPECT_EQ(model->lines()[1].speaker, 1);
    // Row 2 came from the same turn as row 1 and must not move with it: the change belongs to the
    // row, not to the turn.
    EXPECT_EQ(model->lines()[2].speaker, 2);
    const auto rows = TranscriptBuilder::buildLines(*stored(job.id));
    EXPECT_EQ(rows[1].speaker, 1);
    EXPECT_EQ(rows[1].text, "二行目。");
    // Speaker changes share the undo history with corrections of the text.
    model->undoEdit();
    EXPECT_EQ(model->lines()[1].speaker, 2);
}

// The job stands at 30 of 60, so it can be resumed, and blockRuns() comes before start() so that
// the run stays unfinished while the edits are tried.
TEST_F(EditingTest, ARunningJobRefusesCorrectionsWithOneMessage) {
    storeJob("talk.m4a", 100, kThreeRows, 30, 60);
    blockRuns();
    start();
    model->resumeSelected();
    ASSERT_TRUE(model->busy());
    show();
    doubleClick(areas(0).text.topLeft() + QPoint(4, 4));
    EXPECT_FALSE(openEditor() && openEditor()->isVisible());
    ASSERT_TRUE(model->error());
    EXPECT_EQ(*model->error(), "処理中の作業は変更できません。");
    // The model refuses by itself too, so a caller that goes past the pane cannot change a running
    // job either.
    EXPECT_FALSE(model->correctLine(0, "変えた。"));
    EXPECT_FALSE(model->setLineSpeaker(0, 2));
    EXPECT_EQ(model->lines()[0].text, "一行目。");
    // The blocked run is ended and awaited here, so that no work is left when the fixture is taken
    // down.
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
}

// Copies by shortcut, by action and as a whole, always expecting the line format of the TXT
// export.
TEST_F(EditingTest, SelectedRowsCopyAsTimedLines) {
    storeJob("talk.m4a", 100, kThreeRows, 60, 60, std::vector<SpeakerTurn>{{0, 9, 1}});
    start();
    auto& shown = show();
    QWidget* viewport = shown.list()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, areas(2).text.center());
    // Row 2 is clicked before row 0, yet the copy lists row 0 first: the order is that of the
    // transcript, not of the clicks.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, areas(0).text.center());
    QTest::keyClick(shown.list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "[00:00:01] 話者1： 一行目。\n[00:00:07] 話者1： 三行目。\n");

    // A plain click drops the earlier selection, and the Shift click then extends from row 0 to
    // row 1.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, areas(0).text.center());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, areas(1).text.center());
    shown.copyAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "[00:00:01] 話者1： 一行目。\n[00:00:04] 話者1： 二行目。\n");

    QTest::keyClick(shown.list(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(shown.list(), Qt::Key_C, Qt::ControlModifier);
    const std::string all = TranscriptExporter::exportText(*model->selectedJob(), ExportKind::txt);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), all);
    // With nothing selected, copying everything must still give the full text, so it cannot depend
    // on the selection.
    shown.list()->clearSelection();
    shown.copyAllAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), all);
}

// The count gives matching rows first, then single matches: "ABC" occurs twice in the first row
// and once in the third, so 2 rows and 3 matches, while "def" occurs once in each of the two.
TEST_F(EditingTest, TheSearchCountsAndMarksItsMatches) {
    storeJob("talk.m4a", 100, {{1, 2, "abc def abc."}, {4, 5, "xyz."}, {7, 8, "def abc."}});
    start();
    auto& shown = show();
    EXPECT_FALSE(shown.matchCount()->isVisible());
    EXPECT_FALSE(shown.emptyNotice()->isVisible());

    // The top left corner of the first row's text is marked when the match starts there.
    const auto cornerColour = [&] {
        // The grabbed image is in device pixels, so the logical corner is multiplied by the ratio;
        // one pixel inwards keeps the sample off the edge of the text area.
        const QPoint corner = areas(0).text.topLeft() + QPoint(1, 1);
        return shown.list()->viewport()->grab().toImage().pixelColor(
            corner * shown.list()->viewport()->devicePixelRatio());
    };
    shown.searchField()->setText(QStringLiteral("ABC"));
    settle();
    EXPECT_EQ(shown.matchCount()->text().toStdString(), "2 行（3 件）");
    EXPECT_TRUE(shown.matchCount()->isVisible());
    const QColor marked = cornerColour();
    shown.searchField()->setText(QStringLiteral("def"));
    settle();
    EXPECT_EQ(shown.matchCount()->text().toStdString(), "2 行（2 件）");
    const QColor unmarked = cornerColour();
    EXPECT_NE(marked, unmarked);
    // Without a mark the corner shows the plain background. No row has been clicked, so no
    // selection tint gets in the way.
    EXPECT_EQ(unmarked, shown.list()->viewport()->palette().color(QPalette::Base));

    shown.searchField()->setText(QStringLiteral("nothing"));
    settle();
    EXPECT_EQ(shown.matchCount()->text().toStdString(), "0 行（0 件）");
    EXPECT_TRUE(shown.emptyNotice()->isVisible());
    EXPECT_EQ(shown.emptyNotice()->text().toStdString(), "一致する行はありません");
    shown.searchField()->clear();
    settle();
    EXPECT_FALSE(shown.emptyNotice()->isVisible());
    EXPECT_FALSE(shown.matchCount()->isVisible());
}

// A hundred rows cannot fit into the 400-pixel pane, so the End key has to scroll. Row i covers 2i
// + 1 to 2i + 2, which puts the end of the last row at 200 s.
TEST_F(EditingTest, KeysMoveTheCurrentRowIntoViewAndEnterEditsIt) {
    std::vector<Word> words;
    for (int i = 0; i < 100; ++i) words.push_back({2.0 * i + 1, 2.0 * i + 2, "行。"});
    storeJob("long.m4a", 100, words, 400, 400);
    start();
    auto& shown = show();
    QTest::mouseClick(shown.list()->viewport(), Qt::LeftButton, {}, areas(0).text.center());
    QTest::keyClick(shown.list(), Qt::Key_End);
    settle();
    const QModelIndex last = shown.rows()->index(99);
    EXPECT_EQ(shown.list()->currentIndex(), last);
    // Overlap is enough here: a row partly cut off by the edge still counts as in view.
    EXPECT_TRUE(shown.list()->viewport()->rect().intersects(shown.list()->visualRect(last)));
    QTest::keyClick(shown.list(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(openEditor() && openEditor()->isVisible());
    // Escape closes the editor without saving, so the row must read as before.
    QTest::keyClick(openEditor(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(openEditor() && openEditor()->isVisible());
    EXPECT_EQ(model->lines()[99].text, "行。");
}

// No words means no rows. The notice is then worded differently from that of a search without
// matches, and there is nothing to copy.
TEST_F(EditingTest, AnEmptyTranscriptSaysSo) {
    storeJob("silent.m4a", 100, {});
    start();
    auto& shown = show();
    EXPECT_TRUE(shown.emptyNotice()->isVisible());
    EXPECT_EQ(shown.emptyNotice()->text().toStdString(), "まだ文字起こしされた部分はありません");
    EXPECT_FALSE(shown.copyAllAction()->isEnabled());
}

TEST_F(EditingTest, AClickOnTheTextLeavesTheNextClickOnATimeFreeToSeek) {
    storeJob("talk.m4a", 100, kThreeRows);
    start();
    auto& shown = show();
    QWidget* viewport = shown.list()->viewport();
    const QImage before = viewport->grab().toImage();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, areas(0).text.center());
    settle();
    // Nothing opens over the text (which would draw it a second time).
    EXPECT_FALSE(openEditor() && openEditor()->isVisible());
    const QRect text = areas(0).text;
    const qreal ratio = viewport->devicePixelRatio();
    // The grabbed images are in device pixels, so the logical rectangle is scaled before single
    // pixels are compared.
    const QRect pixels(text.topLeft() * ratio, text.size() * ratio);
    QImage after = viewport->grab().toImage();
    // Selecting the row tints its background, but the glyphs stay where they were: the
    // pixels that are text-coloured before are so after.
    const QColor ink = viewport->palette().color(QPalette::Text);
    // QRect's bottom and right are the last pixels inside, so the loops include them.
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            // Compares only pixels of the full text colour. The softened edges of the glyphs blend
            // with the background, which changes when the row is selected.
            if (before.pixelColor(x, y) == ink) {
                ASSERT_EQ(after.pixelColor(x, y), ink) << x << "," << y;
            }
        }
    }

    // Forgets earlier calls, so that the list below holds just what this click caused: a seek to
    // row 1's start at 4 s.
    player->calls.clear();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, areas(1).time.center());
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"seek-exact:4"}));

    // Likewise after a row was edited and its editor closed by the click.
    typeInto(2, QStringLiteral("三。"));
    doubleClick(areas(0).text.center());
    ASSERT_TRUE(openEditor() && openEditor()->isVisible());
    player->calls.clear();
    // One click has to do both: close the editor open on row 0 and seek to row 2, which still
    // starts at 7 s after its text was changed.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, areas(2).time.center());
    settle();
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"seek-exact:7"}));
}

}  // namespace
}  // namespace kotovane::testing
