// Doubles and a fixture for driving TranscribeModel without a window: a recording
// player, scripted panels, a scripted runner, a fake probe and a temporary jobs folder.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "model/FileDialogs.h"
#include "model/MediaPlayer.h"
#include "model/TranscribeModel.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"
#include "support/TestSupport.h"

namespace kotovane::testing {

// Records every call; time, status and failure are set by the test.
class FakePlayer final : public MediaPlayer {
  public:
    void setSource(const std::optional<std::string>& url) override {
        calls.push_back(url ? "replace:" + *url : "replace:-");
        item = url;
        ++generation;
        emit stateChanged();
    }
    std::optional<std::uint64_t> sourceId() const override {
        return item ? std::optional<std::uint64_t>(generation) : std::nullopt;
    }
    void play() override {
        calls.push_back("play");
        status = PlaybackState::playing;
        emit stateChanged();
    }
    void pause() override {
        calls.push_back("pause");
        status = PlaybackState::paused;
        emit stateChanged();
    }
    double position() const override { return time; }
    PlaybackState playbackState() const override { return status; }
    double duration() const override { return std::numeric_limits<double>::quiet_NaN(); }
    bool sourceFailed() const override { return false; }
    void seek(double to, SeekTolerance, std::function<void(bool)> completion) override {
        calls.push_back("seek");
        time = to;
        if (completion) completion(true);
    }
    void setPlaybackRate(double to) override { rate = to; }
    double playbackRate() const override { return rate; }

    std::vector<std::string> calls;
    double rate = 1;
    std::optional<std::string> item;
    std::uint64_t generation = 0;
    PlaybackState status = PlaybackState::paused;
    double time = 0;
};

// Answers each panel with the next queued answer (cancelled when none is queued) and
// keeps the requests.
class FakePanels final : public FileDialogs {
  public:
    std::optional<std::filesystem::path> getOpenFile(const OpenFileRequest& request) override {
        openRequests.push_back(request);
        return next(openAnswers);
    }
    std::optional<std::filesystem::path> getSaveFile(const SaveFileRequest& request) override {
        saveRequests.push_back(request);
        return next(saveAnswers);
    }

    std::deque<std::optional<std::filesystem::path>> openAnswers, saveAnswers;
    std::vector<OpenFileRequest> openRequests;
    std::vector<SaveFileRequest> saveRequests;

  private:
    static std::optional<std::filesystem::path> next(
        std::deque<std::optional<std::filesystem::path>>& answers) {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

using test::waitForStop;

// Ends the test program when the step it guards hangs: a deadlock fails fast instead
// of stalling the suite. Destroy it when the step is done.
class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, std::string step)
        : thread_([limit, step = std::move(step)](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any condition;
              std::unique_lock lock(mutex);
              condition.wait_for(lock, stop, limit, [] { return false; });
              if (!stop.stop_requested()) {
                  std::fprintf(stderr, "hung: %s\n", step.c_str());
                  std::abort();
              }
          }) {}

  private:
    std::jthread thread_;
};

// Runs the event loop until the signal fires or the time runs out; true when it fired.
template <typename Signal>
bool waitForSignal(TranscribeModel& model, Signal signal, int milliseconds = 20000) {
    QEventLoop loop;
    bool fired = false;
    auto connection = QObject::connect(&model, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return fired;
}

// Runs the event loop until no work runs or waits.
inline bool waitForWork(TranscribeModel& model, int milliseconds = 20000) {
    while (model.busy()) {
        if (!waitForSignal(model, &TranscribeModel::busyChanged, milliseconds)) return false;
    }
    return true;
}

// Runs the event loop until condition() holds, checking after every model change.
inline bool waitUntil(TranscribeModel& model, const std::function<bool()>& condition,
                      int milliseconds = 20000) {
    if (condition()) return true;
    QEventLoop loop;
    auto check = [&] {
        if (condition()) loop.quit();
    };
    std::vector<QMetaObject::Connection> connections = {
        QObject::connect(&model, &TranscribeModel::messageChanged, &loop, check),
        QObject::connect(&model, &TranscribeModel::libraryChanged, &loop, check),
        QObject::connect(&model, &TranscribeModel::speakerPhaseChanged, &loop, check),
        QObject::connect(&model, &TranscribeModel::busyChanged, &loop, check),
    };
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    for (auto& connection : connections) QObject::disconnect(connection);
    return condition();
}

// A run that blocks until it is stopped and then ends as cancelled: it keeps the
// model busy for as long as the test needs.
inline Job runUntilStopped(Job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                           std::stop_token stop, std::shared_ptr<const MeasuredSource>) {
    test::waitForStop(stop);
    throw CancellationError();
}

class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = folder.path();
        jobs = dir / "Jobs";
        std::filesystem::create_directories(jobs);
        // Whatever the runner double is given: by default, every job completes with
        // one word and its checkpoint at its length.
        run = [](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
                 std::shared_ptr<const MeasuredSource>) {
            job.checkpoint = job.length;
            job.words.push_back({0.5, 1.0, "hello"});
            return job;
        };
    }

    // The folder goes with the fixture, after the model.
    void TearDown() override { model.reset(); }

    // Constructs the model on the fixture's doubles (the root may be overridden).
    TranscribeModel& start(std::optional<std::filesystem::path> root = std::nullopt,
                           bool useDefaultRoot = false) {
        TranscribeModel::Dependencies dependencies;
        if (!useDefaultRoot) dependencies.jobsDirectory = root ? *root : jobs;
        dependencies.player = player;
        dependencies.panels = panels;
        dependencies.run = [this](Job job, const std::filesystem::path& root,
                                  std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
                                  std::shared_ptr<const MeasuredSource> measured) {
            return run(std::move(job), root, std::move(receiver), std::move(stop),
                       std::move(measured));
        };
        dependencies.probe = [this](const std::filesystem::path& file, std::stop_token stop) {
            return probe(file, std::move(stop));
        };
        dependencies.locateScript = [this] { return script; };
        dependencies.engines = engines;
        model = std::make_unique<TranscribeModel>(std::move(dependencies));
        return *model;
    }

    // A small file standing in for a recording (the probe is faked).
    std::filesystem::path makeSource(const std::string& name) {
        auto path = dir / name;
        std::ofstream(path) << "not really media";
        return path;
    }

    // A stored job of the given source and creation date, with words.
    Job storeJob(const std::string& name, Date created, double checkpoint = 60,
                 double length = 60) {
        Job job;
        job.id = Uuid::random();
        job.source = fileURLFromPath(dir / name);
        job.length = length;
        job.language = "ja-JP";
        job.created = created;
        job.checkpoint = checkpoint;
        job.words = {{0.0, 0.5, name + "の一"}, {3.0, 3.5, name + "の二"}};
        JobStore::saveJob(job, jobs);
        return job;
    }

    // The job files of the folder (not the lock file beside a running job).
    std::vector<std::filesystem::path> jobFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(jobs)) {
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        }
        return files;
    }

    test::TempDir folder;
    std::filesystem::path dir, jobs;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
    // The recognition engines the model offers; null: the machine's.
    std::shared_ptr<const SpeechEngines> engines;
    TranscribeModel::RunFunction run;
    std::function<double(const std::filesystem::path&, std::stop_token)> probe =
        [](const auto&, std::stop_token) { return 60.0; };
    std::optional<std::filesystem::path> script;
    std::unique_ptr<TranscribeModel> model;
};

inline const std::string kWelcome =
    "音声・動画ファイルを開くか、このウィンドウにドロップしてください。対応形式：MP3・M4A・WAV・"
    "MP4・MOV";
inline const std::string kCancelled = "中断しました。保存済みの位置から再開できます。";
// A stop of a job with saved windows says how far it was saved; with none, that nothing was.
inline std::string cancelledSavedTo(const std::string& clock) {
    return kCancelled + "（" + clock + " まで保存済み）";
}
inline const std::string kCancelledNothingSaved =
    "中断しました。まだ保存された部分はありません。再開すると最初から文字起こしします。";
inline const std::string kStopped = "処理が止まりました。";

}  // namespace kotovane::testing
