// The real player on Qt Multimedia with a short generated recording: loading, the
// inferred seek completion, interruption by a new item, and a file that cannot play.
#include "UiFixture.h"
#include "ui/QtMediaPlayer.h"

namespace kotovane::testing {
namespace {

class QtMediaPlayerTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        wav = dir / "tone.wav";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i sine=frequency=300:duration=3 '" + wav.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::filesystem::path wav;
};

TEST_F(QtMediaPlayerTest, LoadsSeeksAndReportsHowSeeksEnded) {
    ui::QtMediaPlayer player;
    EXPECT_FALSE(player.currentItem());
    EXPECT_TRUE(std::isnan(player.currentTime()));
    std::optional<bool> withoutItem;
    player.seek(1, SeekTolerance::exact, [&](bool finished) { withoutItem = finished; });
    EXPECT_EQ(withoutItem, false);

    player.replaceCurrentItem(fileURLFromPath(wav));
    const auto item = player.currentItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::isfinite(player.itemDuration()); }, 10000));
    EXPECT_NEAR(player.itemDuration(), 3.0, 0.1);
    EXPECT_FALSE(player.itemFailed());
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);

    std::optional<bool> first, second;
    player.seek(0.5, SeekTolerance::exact, [&](bool finished) { first = finished; });
    player.seek(1.25, SeekTolerance::exact, [&](bool finished) { second = finished; });
    EXPECT_EQ(first, false);  // interrupted by the second at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 10000));
    EXPECT_EQ(second, true);
    EXPECT_NEAR(player.currentTime(), 1.25, 0.05);
    EXPECT_EQ(player.currentItem(), item);

    std::optional<bool> replaced;
    player.seek(2, SeekTolerance::exact, [&](bool finished) { replaced = finished; });
    player.replaceCurrentItem(fileURLFromPath(wav));
    EXPECT_EQ(replaced, false);
    EXPECT_NE(player.currentItem(), item);

    player.replaceCurrentItem(std::nullopt);
    EXPECT_FALSE(player.currentItem());
    EXPECT_FALSE(player.itemFailed());
}

TEST_F(QtMediaPlayerTest, AMissingFileFails) {
    ui::QtMediaPlayer player;
    player.replaceCurrentItem(fileURLFromPath(dir / "gone.m4a"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.itemFailed(); }, 10000));
}

}  // namespace
}  // namespace kotovane::testing
