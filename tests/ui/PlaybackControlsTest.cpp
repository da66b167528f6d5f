// The playback controls: mirroring the player, play/pause with the rewind at the end,
// one exact seek per slider drag, the failure notice and the video preview.
#include "UiFixture.h"
#include "ui/PlaybackControls.h"

namespace kotovane::testing {
namespace {

// Tests on this fixture get their controls from show(), act on the player or the widgets, then
// compare the controls' state and the calls recorded in player->calls.
class PlaybackTest : public UiTest {
  protected:
    // The call log is cleared last, after settling, so a test reads only the calls its own actions
    // caused. A second show() replaces the controls, and references returned by the first one then
    // dangle.
    ui::PlaybackControls& show(const std::string& name = "talk.m4a", double length = 60) {
        job.source = fileURLFromPath(dir / name);
        job.length = length;
        player->setSource(job.source);
        // The factory returns a bare QWidget, owned by whatever parent it is given.
        controls = std::make_unique<ui::PlaybackControls>(
            *player, job, [](QWidget* parent) { return new QWidget(parent); });
        controls->show();
        settle();
        player->calls.clear();
        return *controls;
    }
    // The controls were built on the player inherited from UiTest, so they must go before the base
    // fixture tears down.
    void TearDown() override {
        controls.reset();
        UiTest::TearDown();
    }
    Job job;
    std::unique_ptr<ui::PlaybackControls> controls;
};

// One player state before the toggle, and the exact calls, in order, that the toggle must make.
struct ToggleCase {
    const char* name;
    bool item;
    PlaybackState status;
    double time;
    double duration;  // NaN: unknown
    std::vector<std::string> calls;
};

class ToggleCases : public PlaybackTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleCases, PlayRewindsOnlyAtTheEnd) {
    const ToggleCase& c = GetParam();
    auto& shown = show();
    // With no source the length still says 60 but the time is NaN, so the toggle must play without
    // a rewind.
    if (!c.item) player->setSource(std::nullopt);
    player->calls.clear();
    player->setStatus(c.status);
    player->moveTo(c.time);
    player->setLength(c.duration);
    shown.togglePlay();
    EXPECT_EQ(player->calls, c.calls);
    // Anything but paused counts as playing, so a buffering player is paused by the toggle, not
    // told to play again.
    EXPECT_EQ(shown.playing(), player->status != PlaybackState::paused);
    EXPECT_EQ(shown.playButton()->accessibleName().toStdString(),
              shown.playing() ? "一時停止" : "再生");
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The two nearest cases bracket the tolerance at the end: 59.97 of 60 leaves 0.03 s and rewinds,
// while 59.9 leaves 0.1 s and plays on from there.
INSTANTIATE_TEST_SUITE_P(
    Playback, ToggleCases,
    ::testing::Values(
        ToggleCase{"AtTheEndRestarts", true, PlaybackState::paused, 59.97, 60, {"seek:0", "play"}},
        ToggleCase{"BeyondTheEndRestarts", true, PlaybackState::paused, 61, 60, {"seek:0", "play"}},
        ToggleCase{"ATenthBeforeTheEndContinues", true, PlaybackState::paused, 59.9, 60, {"play"}},
        ToggleCase{"UnknownDurationJustPlays", true, PlaybackState::paused, 100, kNaN, {"play"}},
        ToggleCase{"NoItemJustPlays", false, PlaybackState::paused, kNaN, 60, {"play"}},
        ToggleCase{"PlayingPauses", true, PlaybackState::playing, 10, 60, {"pause"}},
        ToggleCase{"WaitingToPlayPauses", true, PlaybackState::buffering, 10, 60, {"pause"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, SyncClampsTheTimeToTheJobAndKeepsItWhenNotFinite) {
    auto& shown = show("talk.m4a", 60);
    struct Step {
        double playerTime;
        double shown;
        const char* clock;
    };
    // The steps build on each other: 75 is clamped to 60, and the NaN after it must keep that 60.
    // The clock drops fractions, so 12.7 reads 00:00:12.
    for (const Step step : {Step{12.7, 12.7, "00:00:12"}, Step{-3, 0, "00:00:00"},
                            Step{75, 60, "00:01:00"}, Step{kNaN, 60, "00:01:00"}}) {
        player->moveTo(step.playerTime);
        shown.syncFromPlayer();
        EXPECT_DOUBLE_EQ(shown.time(), step.shown) << step.playerTime;
        EXPECT_EQ(shown.clock()->text().toStdString(), step.clock);
    }
    // This relies on the last step having left the time at the job's full length.
    EXPECT_EQ(shown.slider()->value(), shown.slider()->maximum());
}

TEST_F(PlaybackTest, ADragMovesTheClockAndSeeksOnceExactlyAtTheEnd) {
    auto& shown = show("talk.m4a", 60);
    player->setStatus(PlaybackState::playing);
    player->moveTo(5);
    shown.syncFromPlayer();
    shown.scrubbingChanged(true);
    // Slider positions are milliseconds: 30250 becomes 30.25 s.
    emit shown.slider()->sliderMoved(30250);
    player->moveTo(6);
    shown.syncFromPlayer();  // a tick during the drag leaves the time alone
    EXPECT_DOUBLE_EQ(shown.time(), 30.25);
    EXPECT_EQ(shown.clock()->text().toStdString(), "00:00:30");
    emit shown.slider()->sliderMoved(40500);
    // Both moves changed only the display; the player hears nothing until the drag ends.
    EXPECT_TRUE(player->calls.empty());
    shown.scrubbingChanged(false);
    // Only the last position, 40500, is sought, and with the exact seek, unlike the plain "seek:0"
    // of a rewind.
    EXPECT_EQ(player->calls, (std::vector<std::string>{"seek-exact:40.5"}));
    EXPECT_EQ(player->status, PlaybackState::playing);
}

TEST_F(PlaybackTest, AFailedItemShowsTheNoticeInsteadOfTheControls) {
    auto& shown = show();
    player->setFailed(true);
    shown.syncFromPlayer();
    EXPECT_TRUE(shown.failed());
    // isVisibleTo asks about visibility relative to the controls, so the result does not depend on
    // their window being on screen.
    EXPECT_TRUE(shown.failureNotice()->isVisibleTo(&shown));
    EXPECT_FALSE(shown.controlRow()->isVisibleTo(&shown));
    EXPECT_EQ(shown.failureText()->text().toStdString(),
              "元ファイルを再生できません。移動や削除をしていないか確認してください。");
    player->setFailed(false);
    shown.syncFromPlayer();
    EXPECT_FALSE(shown.failureNotice()->isVisibleTo(&shown));
    EXPECT_TRUE(shown.controlRow()->isVisibleTo(&shown));
}

TEST_F(PlaybackTest, TheControlsFollowThePlayersSignalsAtOnce) {
    auto& shown = show("talk.m4a", 60);
    // No timer runs: every change shows when the player signals it, before any wait.
    player->moveTo(7);
    EXPECT_DOUBLE_EQ(shown.time(), 7);
    EXPECT_EQ(shown.clock()->text().toStdString(), "00:00:07");
    player->setStatus(PlaybackState::playing);
    EXPECT_TRUE(shown.playing());
    player->setFailed(true);
    EXPECT_TRUE(shown.failureNotice()->isVisibleTo(&shown));
    // A new source starts without the old one's failure.
    player->failed = false;
    player->setSource("file:///elsewhere.m4a");
    EXPECT_FALSE(shown.failureNotice()->isVisibleTo(&shown));
    EXPECT_DOUBLE_EQ(shown.time(), 0);
}

TEST(VideoPreview, ShownForVideoExtensionsInAnyCase) {
    struct Case {
        const char* url;
        bool video;
    };
    // The https case ends in .mp4 and still gets no preview, so the extension alone does not
    // decide.
    for (const Case c : {Case{"file:///m/clip.MOV", true}, Case{"file:///m/clip.mp4", true},
                         Case{"file:///m/talk.m4a", false}, Case{"file:///m/a.wav", false},
                         Case{"file:///m/noext", false}, Case{"https://h/clip.mp4", false}}) {
        EXPECT_EQ(ui::showsVideoPreview(c.url), c.video) << c.url;
    }
}

TEST_F(PlaybackTest, VideoSourcesGetAPreviewAndAudioSourcesNone) {
    EXPECT_NE(show("clip.MOV").videoPreview(), nullptr);
    // The member is the same object the first show() returned; the next call replaces it.
    EXPECT_EQ(controls->videoPreview()->accessibleName().toStdString(), "動画プレビュー");
    EXPECT_EQ(show("talk.m4a").videoPreview(), nullptr);
}

}  // namespace
}  // namespace kotovane::testing
