// The real window (real player, real panels) on a prepared jobs folder, saved as a
// picture in the build folder for a person to look at.
#include <QImage>
#include <QListView>

#include <cstdlib>

#include "UiFixture.h"
#include "app/KotovaneApp.h"
#include "ui/JobDetail.h"

namespace kotovane::testing {
namespace {

// Opens the whole application on a temporary jobs folder and saves what the window draws as PNG
// files, checking sizes and row counts along the way. Each test writes its jobs and media before
// it builds KotovaneApp, then shows the window, lets events settle and, where media is loaded,
// waits a little longer for the real player. Pictures are taken before any later resize, so each
// shows one known layout. The size checks compare a widget with itself before and after a resize,
// or with fixed bounds.
class ScreenshotTest : public UiTest {};

TEST_F(ScreenshotTest, RealWindowShowsTheNewestJobWithItsTranscript) {
    const auto source = dir / "インタビュー_2024-05-12.m4a";
    // The tone lasts 2 s although the job's words run to 42 s: the test only needs a file that the
    // real player can open, and nothing is played.
    ASSERT_TRUE(test::makeTone(source, 2, 440, "-c:a aac"));

    // An older, half-finished job, so that the list has a second row and the newest one has to be
    // chosen.
    storeJob("講演_第3回.mp3", 100, {{0, 1, "本日は"}, {1, 2, "お集まりいただき"}}, 420, 1800);
    std::vector<Word> words = {
        {0.0, 0.8, "皆さん"},
        {0.8, 1.6, "こんにちは。"},
        {2.0, 3.0, "今日は"},
        {3.0, 4.2, "新しい"},
        {4.2, 5.0, "文字起こしの"},
        {5.0, 6.1, "仕組みについて"},
        {6.1, 7.0, "お話しします。"},
        {8.0, 9.0, "よろしく"},
        {9.0, 9.8, "お願いします。"},
        {11.0, 12.0, "まず"},
        {12.0, 13.5, "録音を"},
        {13.5, 14.5, "五分ごとに"},
        {14.5, 15.8, "区切って"},
        {15.8, 17.0, "認識します。"},
        {19.0, 20.0, "途中で"},
        {20.0, 21.0, "止めても"},
        {21.0, 22.5, "続きから再開できます。"},
        {24.0, 25.0, "なるほど、"},
        {25.0, 26.5, "話者も"},
        {26.5, 27.5, "分かれるんですね。"},
        {29.0, 30.0, "はい、"},
        {30.0, 31.0, "録音全体を"},
        {31.0, 32.0, "最後にもう一度"},
        {32.0, 33.0, "照合して、"},
        {33.0, 34.0, "同じ声の部分に"},
        {34.0, 35.0, "同じ番号を"},
        {35.0, 36.0, "付けていきます。"},
        {36.0, 37.0, "名前を付ければ"},
        {37.0, 37.5, "書き出しにも"},
        {37.5, 38.0, "その名前が使われます。"},
        {39.0, 40.0, "ただ、区切りの目安は九秒と九十四文字なので、"},
        {40.0, 41.0, "長く話し続けると一つの行がかなり長くなり、"},
        {41.0, 42.0, "狭いウィンドウでは折り返して表示されることになります"},
    };
    // The turns change inside the pauses between words, so no word straddles two speakers: the
    // first voice ends at 10 and the next starts at 10.5, while the words stop at 9.8 and resume
    // at 11.
    std::vector<SpeakerTurn> turns = {{0, 10, 0}, {10.5, 23, 1}, {23.5, 28, 0}, {28.5, 44, 1}};
    Job newest = storeJob(source.filename().string(), 200, words, 44, 44, turns);
    newest.source = fileURLFromPath(source);
    newest.names = {{1, "司会"}};
    // The source and the name were set on the local copy only, so the job is saved again, before
    // the app is built on the folder.
    JobStore::saveJob(newest, jobs);

    KotovaneApp app(jobs);
    auto& window = app.window();
    window.show();
    settle();
    // Runs the event loop while the player opens the tone; a load error would have to arrive by
    // then to be seen by the failed() check below.
    QTest::qWait(300);
    ASSERT_NE(window.content().jobDetail(), nullptr);
    EXPECT_FALSE(window.content().jobDetail()->playback()->failed());
    EXPECT_EQ(window.content().libraryView()->model()->rowCount(), 2);
    EXPECT_GT(window.content().jobDetail()->pane()->list()->model()->rowCount(), 3);

    const QImage image = window.grab().toImage();
    const QString path = QStringLiteral(KOTOVANE_BUILD_DIR) + "/ui-screenshot.png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // QImage counts device pixels, so these figures equal the window's logical size only at a
    // scale factor of 1.
    EXPECT_EQ(image.width(), 970);
    EXPECT_EQ(image.height(), 650);

    QWidget* sidebar = window.content().libraryView()->parentWidget();
    EXPECT_EQ(sidebar->width(), 245);  // its ideal width at the first size
    QListView* rows = window.content().jobDetail()->pane()->list();
    // Reads the layout anew on each call, so the same row can be measured before and after the
    // window is resized.
    const auto rowHeight = [&](int row) {
        return rows->visualRect(rows->model()->index(row, 0)).height();
    };
    const int last = rows->model()->rowCount() - 1;
    // Taken while the window is still wide; after the resize it is the height to beat.
    const int longRowWide = rowHeight(last);

    // At the smallest size the long rows wrap onto more lines and the sidebar keeps at
    // least its minimum width.
    window.resize(790, 530);
    settle();
    QTest::qWait(100);
    const QString narrow = QStringLiteral(KOTOVANE_BUILD_DIR) + "/ui-screenshot-narrow.png";
    ASSERT_TRUE(window.grab().toImage().save(narrow)) << narrow.toStdString();
    EXPECT_GE(sidebar->width(), 180);
    EXPECT_LE(sidebar->width(), 300);
    EXPECT_GT(rowHeight(last), longRowWide);
    // The last row holds the long sentence, the first only a short greeting, so wrapping must make
    // the last one taller.
    EXPECT_GT(rowHeight(last), rowHeight(0));
}

TEST_F(ScreenshotTest, VideoJobShowsThePreviewAboveTheControls) {
    // The upper-case extension is deliberate input: the job must still get a video preview.
    const auto source = dir / "clip.MP4";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=10:duration=1 "
        "-pix_fmt yuv420p '" +
        source.string() + "' 2>/dev/null";
    // system() returns the shell's status, so a failing ffmpeg stops the test here and not later
    // at a preview that has no picture.
    ASSERT_EQ(std::system(command.c_str()), 0);
    Job job = storeJob("clip.MP4", 100, {{0.1, 0.6, "映像の"}, {0.6, 0.9, "テスト。"}}, 1, 1);
    KotovaneApp app(jobs);
    auto& window = app.window();
    window.show();
    settle();
    QTest::qWait(300);
    ui::JobDetail* detail = window.content().jobDetail();
    ASSERT_NE(detail, nullptr);
    ASSERT_NE(detail->playback()->videoPreview(), nullptr);
    QWidget* preview = detail->playback()->videoPreview();
    EXPECT_GE(preview->height(), 90);
    EXPECT_FALSE(detail->playback()->failed());
    const QString path = QStringLiteral(KOTOVANE_BUILD_DIR) + "/ui-screenshot-video.png";
    ASSERT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
    // The preview grows with the window, and so do the rows below it.
    const int before = preview->height();
    // Both heights are kept before the resize, since preview and pane have to share the added
    // space: each must gain more than 100.
    const int rowsBefore = detail->pane()->height();
    window.resize(1400, 1000);
    settle();
    EXPECT_GT(preview->height(), before + 100);
    EXPECT_GT(detail->pane()->height(), rowsBefore + 100);
}

TEST_F(ScreenshotTest, EmptyLibraryShowsTheWelcome) {
    KotovaneApp app(jobs);
    auto& window = app.window();
    window.show();
    settle();
    // With no job stored nothing can be selected, so there is no detail view to ask for and the
    // picture shows the welcome alone.
    EXPECT_EQ(window.content().jobDetail(), nullptr);
    const QString path = QStringLiteral(KOTOVANE_BUILD_DIR) + "/ui-screenshot-empty.png";
    ASSERT_TRUE(window.grab().toImage().save(path)) << path.toStdString();
}

}  // namespace
}  // namespace kotovane::testing
