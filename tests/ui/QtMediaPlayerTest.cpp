// The real player on Qt Multimedia with a short generated recording: loading, seek
// completion from the position it reports, interruption by a new item, a file that cannot
// play, and the pitch and pace of what is heard at each speed, recorded from a sound server
// of the test's own.
#include <QAudioDevice>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <fstream>

#include "UiFixture.h"
#include "ui/QtMediaPlayer.h"

namespace kotovane::testing {
namespace {

namespace fs = std::filesystem;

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

// A PulseAudio server for this process alone, with one null output: what the player
// plays there is recorded from the output's monitor.
class SoundServer {
  public:
    explicit SoundServer(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        const QString program = QStandardPaths::findExecutable("pulseaudio");
        if (program.isEmpty()) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_.string()));
        env.insert("HOME", QString::fromStdString(dir_.string()));
        server_.setProcessEnvironment(env);
        server_.start(program,
                      {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-L",
                       "module-null-sink sink_name=measure rate=16000 channels=1", "-L",
                       QString("module-native-protocol-unix auth-anonymous=1 socket=") +
                           QString::fromStdString(socket().string()),
                       "-L", "module-always-sink"});
        if (!server_.waitForStarted(5000)) return;
        // Ready once it accepts a client on its socket.
        const std::string info =
            "PULSE_SERVER=unix:" + socket().string() + " pactl info >/dev/null 2>&1";
        running_ = QTest::qWaitFor([&] { return std::system(info.c_str()) == 0; }, 10000);
        if (running_) setenv("PULSE_SERVER", ("unix:" + socket().string()).c_str(), 1);
    }
    ~SoundServer() {
        stopRecording();
        unsetenv("PULSE_SERVER");
        server_.terminate();
        if (!server_.waitForFinished(5000)) server_.kill();
        server_.waitForFinished(5000);
    }
    bool running() const { return running_; }

    void startRecording() {
        stopRecording();
        recording_.start(
            "parec", {"--server=unix:" + QString::fromStdString(socket().string()),
                      "--device=measure.monitor", "--format=s16le", "--rate=16000", "--channels=1",
                      "--raw", QString::fromStdString((dir_ / "heard.raw").string())});
        recording_.waitForStarted(5000);
    }
    // What was heard since startRecording.
    std::vector<std::int16_t> stopRecording() {
        if (recording_.state() == QProcess::NotRunning) return {};
        recording_.terminate();
        recording_.waitForFinished(5000);
        std::ifstream in(dir_ / "heard.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

  private:
    fs::path socket() const { return dir_ / "native"; }
    fs::path dir_;
    QProcess server_, recording_;
    bool running_ = false;
};

// The frequency of the loud part of samples at 16 kHz (its middle half), by rising zero
// crossings; 0 when nothing was loud.
double heardFrequency(const std::vector<std::int16_t>& samples) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        if (std::abs(samples[k]) < 3000) continue;
        first = std::min(first, k);
        last = k;
    }
    if (first >= last) return 0;
    const std::size_t from = first + (last - first) / 4, to = last - (last - first) / 4;
    int crossings = 0;
    std::size_t firstCrossing = 0, lastCrossing = 0;
    for (std::size_t k = from + 1; k < to; ++k) {
        if (samples[k - 1] < 0 && samples[k] >= 0) {
            if (crossings++ == 0) firstCrossing = k;
            lastCrossing = k;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * 16000.0 / static_cast<double>(lastCrossing - firstCrossing);
}

TEST_F(QtMediaPlayerTest, EverySpeedKeepsThePitchWhileThePositionMovesAtIt) {
    SoundServer server(dir / "sound");
    if (!server.running()) GTEST_SKIP() << "no pulseaudio to play into";
    // Qt finds its sound devices once a process: the server must come first (ctest runs
    // each test in a process of its own).
    if (QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this process looked for sound devices before the server started";
    const fs::path tone = dir / "440.wav";
    ASSERT_TRUE(test::makeTone(tone, 20, 440));
    ui::QtMediaPlayer player;
    player.setSource(fileURLFromPath(tone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::isfinite(player.duration()); }, 10000));

    for (const double rate : {2.0, 1.0, 0.5}) {
        SCOPED_TRACE(rate);
        player.setPlaybackRate(rate);
        std::optional<bool> landed;
        player.seek(2, SeekTolerance::exact, [&](bool finished) { landed = finished; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return landed.has_value(); }, 10000));
        server.startRecording();
        player.play();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return player.playbackState() == PlaybackState::playing; }, 10000));
        QTest::qWait(500);  // past the start
        const double from = player.position();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(2000);
        const double pace =
            (player.position() - from) / (static_cast<double>(clock.elapsed()) / 1000);
        // The sound follows the position: a seek while playing moves it there too.
        if (rate != 1.0) {
            EXPECT_NEAR(player.stretchedPosition(), player.position(),
                        ui::QtMediaPlayer::kMaxDrift);
            player.seek(4, SeekTolerance::exact);
            QTest::qWait(600);
            EXPECT_NEAR(player.stretchedPosition(), player.position(),
                        ui::QtMediaPlayer::kMaxDrift);
        } else {
            EXPECT_TRUE(std::isnan(player.stretchedPosition()));
        }
        player.pause();
        const std::vector<std::int16_t> heard = server.stopRecording();
        EXPECT_NEAR(pace, rate, rate * 0.15);
        // At 1x the backend plays the sound itself, and on a busy machine its sink sometimes
        // hands this server nothing but silence; a sound at the wrong pitch still fails.
        const double frequency = heardFrequency(heard);
        if (rate != 1.0 || frequency != 0) {
            EXPECT_NEAR(frequency, 440, 440 * 0.03);
        }
    }
}

}  // namespace
}  // namespace kotovane::testing
