#include "runner/TranscriptionRunner.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/AudioExtractor.h"
#include "core/Cores.h"
#include "core/Errors.h"
#include "runner/HandOverOrder.h"
#include "runner/SourceFile.h"
#include "runner/WindowPlan.h"
#include "runner/WindowPool.h"
#include "runner/WorkDirectory.h"
#include "speakers/DiarizationLocator.h"
#include "speakers/DiarizationRunner.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"

namespace kotovane {
namespace {

constexpr const char* kSourceChangedMessage =
    "元のファイルが変更されています。新しい作業として開き直してください。";
// How far a stored length may lie from the recording's measured one (seconds): the
// same probe measures the same file alike, so this only absorbs rounding.
constexpr double kLengthTolerance = 0.5;
// Can say the transcript is saved because separateSpeakers, which throws it, runs only after the
// last window has been committed.
constexpr const char* kNoEngineMessage =
    "話者分けエンジンが見つかりません。文字起こしは保存済みです。";

// Reports to a receiver that may be gone; a report for a gone receiver is skipped.
class Reporter {
  public:
    explicit Reporter(std::weak_ptr<RunReceiver> receiver) : receiver_(std::move(receiver)) {}

    void job(const Job& job, const RunStatus& status) const {
        // The lock keeps the receiver alive for this one call; between reports the run does not
        // extend its lifetime.
        if (auto receiver = receiver_.lock()) receiver->applyJob(job, status);
    }
    void phase(const SpeakerPhase& phase) const {
        if (auto receiver = receiver_.lock()) receiver->updateSpeakerPhase(phase);
    }
    void progress(const WindowsProgress& progress) const {
        if (auto receiver = receiver_.lock()) receiver->updateProgress(progress);
    }

  private:
    std::weak_ptr<RunReceiver> receiver_;
};

// Deletes one work file when it goes out of scope, ignoring errors.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        // The error_code overload does not throw for a failed removal, which matters because this
        // also runs while an exception unwinds.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

  private:
    std::filesystem::path path_;
};

// What the run reports while it recognises the window (its range, not the margin).
RunStatus statusOf(const SourceWindow& window) {
    return RunStatus::recognizing(window.cursor, window.end);
}

// Everything one run works with besides the job itself.
struct Run {
    // The references and the raw speech pointer are borrowed from the arguments and locals of
    // run(), so a Run must not be kept beyond that call.
    const std::filesystem::path& jobsDirectory;
    const Reporter& reporter;
    const std::stop_token& stop;
    const ProbeResult& probe;
    const WorkDirectory& work;
    const SpeechEngine* speech;  // null when there is nothing to recognise
    const RunnerOptions& options;
};

std::filesystem::path sourcePath(const Job& job) {
    auto path = pathFromFileURL(job.source);
    // A failed conversion yields an empty result and no errno, so EINVAL is supplied as the
    // reason.
    if (!path) throw PlatformError::fromErrno("元のファイルの情報を読み取り", job.source, EINVAL);
    return *path;
}

void extractWindow(const Run& run, const SourceWindow& window, const std::filesystem::path& file,
                   const std::stop_token& stop) {
    AudioExtractor::extractWAV(*run.probe.asset, run.probe.track, file, window.extractStart,
                               window.extractEnd, stop);
}

// The window's words from its extracted work file.
std::vector<Word> recognizeWindow(const Run& run, const std::string& locale,
                                  const SourceWindow& window, WorkTurn turn,
                                  const std::filesystem::path& file, const std::stop_token& stop,
                                  const RecognitionProgress& onProgress) {
    return run.speech->transcribeChunk(file, locale, window.extractStart, window.extractEnd, stop,
                                       onProgress, turn);
}

// The saved part plus the recognised share of each window from `first` on.
double recognizedSeconds(const Job& job, std::span<const SourceWindow> windows,
                         std::span<const double> fractions) {
    double seconds = job.checkpoint;
    for (std::size_t i = 0; i < fractions.size() && i < windows.size(); ++i) {
        seconds += fractions[i] * (windows[i].end - windows[i].cursor);
    }
    return seconds;
}

// Appends the window's words, moves the checkpoint to its end and saves the job.
void commitWindow(Job& job, const Run& run, const SourceWindow& window,
                  const std::vector<Word>& recognized) {
    std::vector<Word> kept = selectWords(recognized, window);
    job.words.insert(job.words.end(), std::make_move_iterator(kept.begin()),
                     std::make_move_iterator(kept.end()));
    job.checkpoint = window.end;
    JobStore::saveJob(job, run.jobsDirectory);
}

void transcribeSequentially(Job& job, const Run& run, const std::string& locale) {
    const std::filesystem::path file = run.work.path() / "chunk.wav";
    const double checkpoint = job.checkpoint;
    const std::size_t count = windowCount(checkpoint, job.length);
    const WorkTurn first = run.speech->reserveTurns(count);
    for (std::size_t index = 0; index < count; ++index) {
        throwIfCancelled(run.stop);
        const SourceWindow window = windowAt(checkpoint, job.length, index);
        run.reporter.job(job, statusOf(window));
        const auto progress = [&](double fraction) {
            const double done = std::clamp(fraction, 0.0, 1.0);
            run.reporter.progress(
                {recognizedSeconds(job, std::span(&window, 1), std::span(&done, 1)), 1,
                 statusOf(window)});
        };
        extractWindow(run, window, file, run.stop);
        commitWindow(job, run, window,
                     recognizeWindow(run, locale, window, first + index, file, run.stop, progress));
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        run.reporter.job(job, RunStatus::saved());
    }
}

// The same steps as transcribeSequentially, in the same order on this thread; only
// the extraction and recognition happen on the pool's threads, ahead of time.
void transcribeInParallel(Job& job, const Run& run, const std::string& locale, std::size_t count,
                          unsigned workers) {
    const double checkpoint = job.checkpoint;
    const double length = job.length;
    // Window by window in turn: whatever waits for the recogniser, the earliest window
    // of this run goes first (and this run's windows before those of runs begun later).
    const WorkTurn first = run.speech->reserveTurns(count);
    // The windows are extracted side by side but handed to the recogniser in turn, so
    // that an extraction that ends late never leaves its window behind later ones.
    HandOverOrder order;
    WindowPool pool(
        count, workers, workers + 2,
        [&](std::size_t index, std::stop_token stop, const WindowPool::Progress& progress) {
            HandOverTurn turn(order, index);
            const SourceWindow window = windowAt(checkpoint, length, index);
            const auto file = run.work.path() / ("chunk-" + std::to_string(index) + ".wav");
            RemoveOnExit remove(file);
            extractWindow(run, window, file, stop);
            turn.awaitTurn(stop);
            return recognizeWindow(run, locale, window, first + index, file, stop, progress);
        },
        run.stop);
    for (std::size_t index = 0; index < count; ++index) {
        throwIfCancelled(run.stop);
        const SourceWindow window = windowAt(checkpoint, length, index);
        run.reporter.job(job, statusOf(window));
        const auto watch = [&](const WindowPool::Snapshot& snapshot) {
            // The windows the snapshot speaks of, from this one on.
            std::vector<SourceWindow> ahead;
            for (std::size_t i = 0; i < snapshot.fractions.size() && index + i < count; ++i)
                ahead.push_back(windowAt(checkpoint, length, index + i));
            WindowsProgress progress{recognizedSeconds(job, ahead, snapshot.fractions),
                                     snapshot.running, statusOf(window)};
            if (snapshot.running > 1 && !ahead.empty()) {
                progress.status =
                    RunStatus::recognizing(window.cursor, ahead.back().end, snapshot.running);
            }
            run.reporter.progress(progress);
        };
        commitWindow(job, run, window, pool.take(index, watch));
        run.reporter.job(job, RunStatus::saved());
    }
}

void separateSpeakers(Job& job, const Run& run) {
    // An engaged but empty turns value also counts as done; only an absent one asks for this
    // stage.
    if (!job.wantsSpeakers || job.turns.has_value()) return;
    throwIfCancelled(run.stop);
    const auto script =
        run.options.locateScript ? run.options.locateScript() : DiarizationLocator::locateScript();
    if (!script) throw TranscribeError(kNoEngineMessage);
    if (job.words.empty()) {
        // Without words there is nothing to assign to speakers. Storing an empty list rather than
        // leaving it absent makes a later run return at the top.
        job.turns.emplace();
        JobStore::saveJob(job, run.jobsDirectory);
        return;
    }
    run.reporter.phase(SpeakerPhase::preparing());
    const auto speakers = run.work.path() / "speakers.wav";
    // Covers the whole recording from 0, even when this run resumed the transcription midway.
    AudioExtractor::extractWAV(*run.probe.asset, run.probe.track, speakers, 0, job.length,
                               run.stop);
    throwIfCancelled(run.stop);
    run.reporter.phase(SpeakerPhase::matching());
    auto turns = DiarizationRunner::runDiarization(
        *script, speakers, run.work.path(), job.speakerCount,
        [&](const SpeakerPhase& phase) { run.reporter.phase(phase); }, run.stop);
    // Set only after diarization has succeeded. A failure or stop before this leaves turns absent,
    // so a later run repeats this stage without recognising the speech again.
    job.turns = validateTurns(std::move(turns), job.length);
    run.reporter.phase(SpeakerPhase::finishing());
    JobStore::saveJob(job, run.jobsDirectory);
}

// A recogniser that works on a few windows at once by itself is handed one more,
// ready for when one of them ends, and no further ahead.
unsigned windowsInFlight(const SpeechEngine& speech, unsigned workers, std::size_t count) {
    if (const unsigned atOnce = speech.windowsAtOnce(); atOnce > 0)
        workers = std::min(workers, atOnce + 1);
    return static_cast<unsigned>(std::clamp<std::size_t>(count, 1, std::max(workers, 1u)));
}

}  // namespace

TranscriptionRunner::TranscriptionRunner(RunnerOptions options)
    : TranscriptionRunner(nullptr, std::move(options)) {
    // Tests options_, not the parameter, which has already been moved from. With speech_ null
    // here, run() depends on engines being set.
    if (!options_.engines) options_.engines = std::make_shared<const SpeechEngines>();
}

TranscriptionRunner::TranscriptionRunner(std::shared_ptr<const SpeechEngine> speech,
                                         RunnerOptions options)
    : speech_(std::move(speech)),
      options_(std::move(options)),
      windows_(options_.windows > 0 ? options_.windows : defaultWindows()) {}

unsigned TranscriptionRunner::defaultWindows() noexcept {
    return usableCores();
}

unsigned TranscriptionRunner::windowsInFlight(const Job& job) const {
    const std::size_t count = windowCount(job.checkpoint, job.length);
    std::shared_ptr<const SpeechEngine> speech = speech_;
    try {
        if (options_.engines && count > 0)
            speech = options_.engines->engineFor(options_.engines->choiceFor(job));
    } catch (const std::exception&) {
        speech.reset();
    }
    if (!speech) return static_cast<unsigned>(std::clamp<std::size_t>(count, 1, windows_));
    return kotovane::windowsInFlight(*speech, windows_, count);
}

Job TranscriptionRunner::run(Job job, const std::filesystem::path& jobsDirectory,
                             std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
                             std::shared_ptr<const MeasuredSource> measured) const {
    const Reporter reporter(std::move(receiver));
    if (!measured) {
        auto source = std::make_shared<MeasuredSource>();
        source->path = sourcePath(job);
        if (readSourceAttributes(source->path) != sourceAttributesOf(job)) {
            throw TranscribeError(kSourceChangedMessage);
        }
        source->probe =
            std::make_shared<const ProbeResult>(AudioExtractor::probeMedia(source->path, stop));
        measured = std::move(source);
    }
    const ProbeResult& probe = *measured->probe;
    // A stored length is trusted only as far as the recording still measures it: an
    // edited or damaged job file is treated like a changed source.
    if (!(std::abs(probe.duration - job.length) <= kLengthTolerance)) {
        throw TranscribeError(kSourceChangedMessage);
    }
    // Removed with everything in it at every end of the run from here on.
    const WorkDirectory work(
        options_.temporaryDirectory.value_or(WorkDirectory::temporaryDirectory()));
    std::shared_ptr<const SpeechEngine> speech = speech_;
    const std::size_t count = windowCount(job.checkpoint, job.length);
    if (options_.engines && count > 0) {
        const EngineChoice choice = options_.engines->choiceFor(job);
        speech = options_.engines->engineFor(choice);
        job.engine = choice.engine;
        job.model = choice.model;
    }
    const Run run{jobsDirectory, reporter, stop, probe, work, speech.get(), options_};

    if (count > 0) {
        reporter.job(job, RunStatus::preparing(speech->mayDownloadModel()));
        const std::string locale =
            speech->prepareRecognizer(job.language, stop, [&](const PreparationStatus& status) {
                reporter.job(job, RunStatus::engine(status.text));
                // The share done goes to the job's bar; like all progress, without waiting.
                if (status.fraction)
                    reporter.progress(
                        {job.checkpoint, 0, RunStatus::engine(status.text, status.fraction)});
            });
        const unsigned workers = kotovane::windowsInFlight(*speech, windows_, count);
        if (workers > 1) {
            transcribeInParallel(job, run, locale, count, workers);
        } else {
            transcribeSequentially(job, run, locale);
        }
    }
    separateSpeakers(job, run);
    return job;
}

}  // namespace kotovane
