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

class ScreenshotTest : public UiTest {};

TEST_F(ScreenshotTest, RealWindowShowsTheNewestJobWithItsTranscript) {
    const auto source = dir / "インタビュー_2024-05-12.m4a";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 "
        "-c:a aac '" +
        source.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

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
    };
    std::vector<SpeakerTurn> turns = {{0, 10, 0}, {10.5, 23, 1}, {23.5, 28, 0}};
    Job newest = storeJob(source.filename().string(), 200, words, 28, 28, turns);
    newest.source = fileURLFromPath(source);
    newest.names = {{1, "司会"}};
    JobStore::saveJob(newest, jobs);

    KotovaneApp app(jobs);
    auto& window = app.window();
    window.show();
    settle();
    QTest::qWait(300);
    ASSERT_NE(window.content().jobDetail(), nullptr);
    EXPECT_FALSE(window.content().jobDetail()->playback()->failed());
    EXPECT_EQ(window.content().libraryView()->model()->rowCount(), 2);
    EXPECT_GT(window.content().jobDetail()->pane()->list()->model()->rowCount(), 3);

    const QImage image = window.grab().toImage();
    const QString path = QStringLiteral(KOTOVANE_BUILD_DIR) + "/ui-screenshot.png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    EXPECT_EQ(image.width(), 970);
    EXPECT_EQ(image.height(), 650);
}

}  // namespace
}  // namespace kotovane::testing
