// Doubles and a fixture for the views: a scriptable player, the model's panel double,
// a scripted runner and a temporary jobs folder with prepared jobs.
#pragma once

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "model/ModelFixture.h"
#include "model/TranscribeModel.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"
#include "ui/LibraryList.h"

namespace kotovane::testing {

// A player whose time, status, duration and failure the test sets. Seeks complete
// only when the test says so (completeSeeks), unless seeksCompleteAtOnce is set.
class ScriptedPlayer final : public MediaPlayer {
  public:
    // Completions still waiting get false while the old item is in place, and only then does the
    // new one arrive. Status, length and the failure flag carry over from the previous source; a
    // test that needs others sets them itself.
    void setSource(const std::optional<std::string>& url) override {
        calls.push_back(url ? "replace" : "replace:-");
        interruptSeeks();
        item = url;
        // Counts up even when the URL is null or the same as before, so loading one file twice
        // gives two different source ids.
        ++generation;
        time = url ? 0.0 : std::numeric_limits<double>::quiet_NaN();
        emit stateChanged();
        emit positionChanged();
    }
    std::optional<std::uint64_t> sourceId() const override {
        return item ? std::optional<std::uint64_t>(generation) : std::nullopt;
    }
    void play() override {
        calls.push_back("play");
        setStatus(PlaybackState::playing);
    }
    void pause() override {
        calls.push_back("pause");
        setStatus(PlaybackState::paused);
    }
    double position() const override { return time; }
    PlaybackState playbackState() const override { return status; }
    double duration() const override { return length; }
    // The flag counts only while an item is loaded, so it can be set before a source arrives.
    bool sourceFailed() const override { return item && failed; }
    // The time moves at once; only the completion is held back. A newer seek ends the older ones:
    // after seek(5) and seek(10) the first completion has been called with false and the second
    // waits in pending.
    void seek(double to, SeekTolerance tolerance, std::function<void(bool)> completion) override {
        calls.push_back(tolerance == SeekTolerance::exact ? "seek-exact:" + number(to)
                                                          : "seek:" + number(to));
        interruptSeeks();
        time = to;
        emit positionChanged();
        if (!completion) return;
        if (seeksCompleteAtOnce) {
            completion(true);
        } else {
            pending.push_back(std::move(completion));
        }
    }

    void setPlaybackRate(double to) override {
        calls.push_back("rate:" + number(to));
        rate = to;
        emit stateChanged();
    }
    double playbackRate() const override { return rate; }

    // What the backend would report, with the signal it sends.
    void moveTo(double to) {
        time = to;
        emit positionChanged();
    }
    void setStatus(PlaybackState to) {
        status = to;
        emit stateChanged();
    }
    void setFailed(bool to) {
        failed = to;
        emit stateChanged();
    }
    void setLength(double to) {
        length = to;
        emit stateChanged();
    }

    void completeSeeks() {
        // The list is moved out before any completion runs, because a completion may seek again
        // and push to pending. Such a new seek then waits for the next completeSeeks() instead of
        // changing the vector being walked.
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& completion : waiting) completion(true);
    }
    // Calls that are neither pause nor replace (what the views asked for).
    std::vector<std::string> playbackCalls() const {
        std::vector<std::string> result;
        for (const auto& call : calls) {
            // The rfind with position 0 matches only at the start, so it drops both "replace" and
            // "replace:-". Rate changes and seeks stay in the result, in call order.
            if (call != "pause" && call.rfind("replace", 0) != 0) result.push_back(call);
        }
        return result;
    }

    std::vector<std::string> calls;
    std::optional<std::string> item;
    std::uint64_t generation = 0;
    PlaybackState status = PlaybackState::paused;
    double time = std::numeric_limits<double>::quiet_NaN();
    double length = std::numeric_limits<double>::quiet_NaN();
    bool failed = false;
    bool seeksCompleteAtOnce = false;
    double rate = 1;
    std::vector<std::function<void(bool)>> pending;

  private:
    static std::string number(double value) {
        char text[32];
        // %g writes no trailing zeros, which is why tests compare with "seek-exact:5" and not
        // "5.000000".
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    void interruptSeeks() {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& completion : waiting) completion(false);
    }
};

class UiTest : public ::testing::Test {
  protected:
    // Only the folders and a default run are prepared here. The model waits for start(), so a test
    // can first store jobs or set engines and script.
    void SetUp() override {
        dir = folder.path();
        jobs = dir / "Jobs";
        std::filesystem::create_directories(jobs);
        // The default run finishes within the call: it moves the checkpoint to the job's length
        // and adds one word from 0.5 to 1.0 s.
        run = [](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
                 std::shared_ptr<const MeasuredSource>) {
            job.checkpoint = job.length;
            job.words.push_back({0.5, 1.0, "hello"});
            return job;
        };
    }

    void TearDown() override {
        // A test that never called start() has no model to shut down. The model has to go here,
        // while the fixture is whole, since its dependencies capture the fixture's this pointer.
        if (model) model->shutdown();
        model.reset();
    }

    TranscribeModel& start() {
        TranscribeModel::Dependencies dependencies;
        dependencies.jobsDirectory = jobs;
        dependencies.player = player;
        dependencies.panels = panels;
        // Looks up run at each call instead of copying it, so a test may swap the runner after
        // start(). The script lookup below works the same way.
        dependencies.run = [this](Job job, const std::filesystem::path& root,
                                  std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
                                  std::shared_ptr<const MeasuredSource> measured) {
            return run(std::move(job), root, std::move(receiver), std::move(stop),
                       std::move(measured));
        };
        // Gives 60 s for any path without opening it, the same as storeJob's default length.
        dependencies.probe = [](const std::filesystem::path&, std::stop_token) { return 60.0; };
        dependencies.locateScript = [this] { return script; };
        dependencies.engines = engines;
        model = std::make_unique<TranscribeModel>(std::move(dependencies));
        return *model;
    }

    // A stored job with the given words; speakers wanted when turns are given.
    Job storeJob(const std::string& name, Date created, std::vector<Word> words,
                 double checkpoint = 60, double length = 60,
                 std::optional<std::vector<SpeakerTurn>> turns = std::nullopt,
                 bool wantsSpeakers = false) {
        Job job;
        job.id = Uuid::random();
        // The source points into the test folder, but no media file is created there. The returned
        // job can be changed and saved again under the same id, as long as that happens before
        // start() if the model is to open with it.
        job.source = fileURLFromPath(dir / name);
        job.length = length;
        job.language = "ja-JP";
        job.created = created;
        job.checkpoint = checkpoint;
        job.words = std::move(words);
        // Giving turns implies that speakers are wanted. Passing wantsSpeakers alone makes a job
        // that asks for speakers but has no turns yet.
        job.wantsSpeakers = wantsSpeakers || turns.has_value();
        job.turns = std::move(turns);
        JobStore::saveJob(job, jobs);
        return job;
    }

    // A run that blocks until it is stopped, keeping the model busy.
    void blockRuns() { run = runUntilStopped; }

    test::TempDir folder;
    std::filesystem::path dir, jobs;
    std::shared_ptr<ScriptedPlayer> player = std::make_shared<ScriptedPlayer>();
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
    // The recognition engines the model offers; null: the machine's.
    std::shared_ptr<const SpeechEngines> engines;
    TranscribeModel::RunFunction run;
    std::optional<std::filesystem::path> script;
    // Declared last, so it is also destroyed before the player, panels and folder it was started
    // with.
    std::unique_ptr<TranscribeModel> model;
};

// The sidebar's rows as the list shows them: each name and its progress text.
inline std::vector<std::string> libraryRowTexts(const ui::LibraryModel& rows) {
    std::vector<std::string> out;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex index = rows.index(row);
        // The space is added even when the progress text is empty, so such a row ends in a space.
        out.push_back(index.data().toString().toStdString() + " " +
                      index.data(ui::LibraryModel::ProgressTextRole).toString().toStdString());
    }
    return out;
}

// Lets queued events (layouts, deferred deletions) run.
inline void settle() {
    // Handling one event can post another, such as a layout request after a deletion, hence
    // several rounds. processEvents() leaves deferred deletions queued, so they are sent by name.
    // Nothing here waits for a timer that is not yet due.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace kotovane::testing
