// The background run of one job: window by window from its checkpoint, then the
// speaker separation and completion.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "runner/RunReports.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechEngines.h"
#include "store/Job.h"

namespace kotovane {

struct MeasuredSource;  // runner/SourceFile.h

// How a runner works. Every member may be left as it is for the real thing.
struct RunnerOptions {
    // Windows extracted and recognised at once; 0 means one per core this process may
    // use (usableCores(), its affinity), 1 the plain sequential run.
    unsigned windows = 0;
    // Finds the diarization script; empty: DiarizationLocator::locateScript().
    std::function<std::optional<std::filesystem::path>()> locateScript;
    // Where work directories are made; nullopt: "$TMPDIR", else "/tmp".
    std::optional<std::filesystem::path> temporaryDirectory;
    // When set, each job is recognised by the engine it records (a job without one gets
    // engines->choiceFor and records it) instead of one SpeechEngine for every job.
    std::shared_ptr<const SpeechEngines> engines;
};

// Threads of one run: run() itself is the committer. It makes every report (progress
// from the windows in flight reaches it through the pool), every
// change of the job and every save, strictly in window order, so the job file and the
// receiver see exactly what a sequential run would show. With more than one window at
// once, run() starts a thread for each (no more than one beyond the windows a recogniser
// works on at once by itself, SpeechEngine::windowsAtOnce) which only extracts and
// recognises windows, each into its own work file "chunk-<n>.wav", at most two windows
// more than the threads ahead of the next one to be saved; all of them are stopped and
// joined before run()
// returns or throws. The windows take consecutive turns of the engine
// (SpeechEngine::reserveTurns), so the recogniser finishes them in order.
class TranscriptionRunner {
  public:
    static constexpr double windowLength = 300.0;
    static constexpr double windowMargin = 1.5;

    // Each job runs on the engine it records (options.engines; null: this machine's
    // engines with their defaults). The job controller makes its runner so.
    explicit TranscriptionRunner(RunnerOptions options);
    // Every job runs on speech, unless options.engines is set: for the tests and
    // benchmarks that bring a recogniser of their own.
    explicit TranscriptionRunner(std::shared_ptr<const SpeechEngine> speech,
                                 RunnerOptions options = {});

    // The number of windows this runner recognises at once (>= 1).
    unsigned windows() const noexcept { return windows_; }
    // One per core this process may use, at least 1.
    static unsigned defaultWindows() noexcept;
    // The windows a run of the job works on at once (>= 1): a worker each, no more than
    // it has left and no more than one beyond those its recogniser works on at once by
    // itself. When the job's engine cannot be had, as many as it has left (up to
    // windows()): run() then reports why.
    unsigned windowsInFlight(const Job& job) const;

    // Runs the job to completion and returns the finished job. measured: the source as
    // the opening that made the job just found it (its file is then taken as it is);
    // null: the source is checked against what the job recorded and measured here. Blocks; call it
    // on a worker thread (several runs may use one runner at once). receiver may expire at any
    // time: reports are then skipped and the run carries on. Throws CancellationError after stop,
    // TranscribeError or PlatformError; the job file then holds the last window saved in order. No
    // thread, work directory or work file of the run outlives the call.
    Job run(Job job, const std::filesystem::path& jobsDirectory,
            std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
            std::shared_ptr<const MeasuredSource> measured = nullptr) const;

  private:
    std::shared_ptr<const SpeechEngine> speech_;
    RunnerOptions options_;
    unsigned windows_;
};

}  // namespace kotovane
