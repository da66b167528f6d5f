// The real player on Qt Multimedia with a short generated recording: loading, seek
// completion from the position it reports, interruption by a new item, and a file that cannot play.
#include "UiFixture.h"
#include "ui/QtMediaPlayer.h"

namespace kotovane::testing {
namespace {

class QtMediaPlayerTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        wav = dir / "tone.wav";
        ASSERT_TRUE(test::makeTone(wav, 3, 300));
    }
    std::filesystem::path wav;
};

TEST_F(QtMediaPlayerTest, LoadsSeeksAndReportsHowSeeksEnded) {
    ui::QtMediaPlayer player;
    EXPECT_FALSE(player.sourceId());
    EXPECT_TRUE(std::isnan(player.position()));
    std::optional<bool> withoutItem;
    player.seek(1, SeekTolerance::exact, [&](bool finished) { withoutItem = finished; });
    EXPECT_EQ(withoutItem, false);

    player.setSource(fileURLFromPath(wav));
    const auto item = player.sourceId();
    ASSERT_TRUE(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::isfinite(player.duration()); }, 10000));
    EXPECT_NEAR(player.duration(), 3.0, 0.1);
    EXPECT_FALSE(player.sourceFailed());
    EXPECT_EQ(player.playbackState(), PlaybackState::paused);

    // A loaded source reports where each seek landed; a later seek finds the earlier one
    // finished.
    std::optional<bool> first, second;
    player.seek(0.5, SeekTolerance::exact, [&](bool finished) { first = finished; });
    player.seek(1.25, SeekTolerance::exact, [&](bool finished) { second = finished; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 10000));
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    EXPECT_NEAR(player.position(), 1.25, 0.05);
    EXPECT_EQ(player.sourceId(), item);

    // A seek on a source just set lands once it is loaded (this backend may load a
    // local file at once); a new source never leaves it unanswered.
    player.setSource(fileURLFromPath(wav));
    std::optional<bool> replaced;
    player.seek(2, SeekTolerance::exact, [&](bool finished) { replaced = finished; });
    player.setSource(fileURLFromPath(wav));
    EXPECT_TRUE(replaced.has_value());
    EXPECT_NE(player.sourceId(), item);
    std::optional<bool> beforeLoad;
    player.seek(1.5, SeekTolerance::exact, [&](bool finished) { beforeLoad = finished; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return beforeLoad.has_value(); }, 10000));
    EXPECT_EQ(beforeLoad, true);
    EXPECT_NEAR(player.position(), 1.5, 0.05);

    player.setSource(std::nullopt);
    EXPECT_FALSE(player.sourceId());
    EXPECT_FALSE(player.sourceFailed());
}

TEST_F(QtMediaPlayerTest, AMissingFileFailsAndItsFailureStaysWithIt) {
    ui::QtMediaPlayer player;
    int stateChanges = 0;
    QObject::connect(&player, &MediaPlayer::stateChanged, [&] { ++stateChanges; });
    player.setSource(fileURLFromPath(dir / "gone.m4a"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.sourceFailed(); }, 10000));
    EXPECT_GT(stateChanges, 0);

    // The next source, which exists, plays: the failure was the missing file's.
    player.setSource(fileURLFromPath(wav));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::isfinite(player.duration()); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.sourceFailed(); }, 10000));
}

}  // namespace
}  // namespace kotovane::testing
