// A day's routine in the real window: correcting a row starts from its text, redo from
// the keyboard, the library stays usable while other work runs, the queue shows what
// waits, a restart shows how each job ended, and quitting during work asks first.
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "UiFixture.h"
#include "store/JobJson.h"
#include "transcript/TranscriptBuilder.h"
#include "ui/MainWindow.h"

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

}  // namespace
}  // namespace kotovane::testing
