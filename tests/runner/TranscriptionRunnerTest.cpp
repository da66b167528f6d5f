/*
 * Runs TranscriptionRunner over time-coded recordings with a scripted recogniser and compares the
 * reports, the returned job or error and the job file with values computed from the script. A test
 * makes and saves a job with makeJob, passes it to the fixture's run, which keeps either the
 * result or the exception, and reads the file back with saved. The recordings are shared by the
 * whole suite, while the job and work directories belong to one test and are checked for leftovers
 * at its end. Separate tests cover the work directory's life and the default number of windows.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "RunnerDoubles.h"
#include "core/Errors.h"
#include "core/Uuid.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "runner/WorkDirectory.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobStore.h"
#include "support/TestSupport.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using test::RecordingReceiver;
using test::ScriptedRecognizer;

// These texts are compared whole with what the runner reports or throws, so a change of wording in
// the program has to be made here as well.
constexpr const char* kPreparing = "音声認識を準備中";
constexpr const char* kSaved = "途中結果を保存済み";
constexpr const char* kSourceChanged =
    "元のファイルが変更されています。新しい作業として開き直してください。";
constexpr const char* kNoEngine = "話者分けエンジンが見つかりません。文字起こしは保存済みです。";
constexpr const char* kScriptFailed = "話者分けに失敗しました。文字起こしは保存済みです。";

// mkdtemp replaces the X's in the string itself, so after the call pattern holds the path of the
// new directory. The caller removes it.
fs::path makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "runner-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

using test::readFile;

fs::path fixture(const char* name) {
    return fs::path(KOTOVANE_TEST_FIXTURES) / "runner" / name;
}

// A word every 7.25 s, plus words across the 300- and 600-second edges and at the end
// of a 250-second source. All times are multiples of 1/8 s, so they come back from
// the recogniser's relative times unchanged.
std::vector<Word> scriptedWords() {
    // The regular words are w0 to w137: the last starts at 0.5 + 7.25 * 137 = 993.75 and ends at
    // 994.375, and the next would end past 1000.
    std::vector<Word> words;
    for (int i = 0; 0.5 + 7.25 * i + 0.625 <= 1000; ++i) {
        words.push_back(
            {0.5 + 7.25 * i, 0.5 + 7.25 * i + 0.625, std::string("w").append(std::to_string(i))});
    }
    // The first two overlap each other and the edge at 300 s, yet belong to different windows.
    // Joining the windows therefore has to go by midpoint: going by start would put both in the
    // first window, going by end both in the second.
    words.push_back({299.0, 300.375, "edge-300-first"});    // midpoint 299.6875
    words.push_back({299.75, 300.625, "edge-300-second"});  // midpoint 300.1875
    words.push_back({599.5, 600.25, "edge-600-first"});     // midpoint 599.875
    words.push_back({249.5, 250.0, "end-of-250"});
    // The extra words were added at the end, but a job's words are compared in order of time, so
    // the script has to be in that order too.
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.start < b.start; });
    return words;
}

// What a job of that length holds when complete: the scripted words inside the
// recording whose midpoints lie in [from, to).
std::vector<Word> wordsBetween(double length, double from, double to) {
    // The end decides whether a recording holds a word, the midpoint which window owns it. With a
    // length of 600, edge-600-first is left out because it ends at 600.25; with 1000 it belongs to
    // [300, 600), as its midpoint is 599.875. For a complete job callers pass a bound past the
    // length, so that the end test alone decides.
    std::vector<Word> out;
    for (const Word& w : scriptedWords()) {
        const double m = (w.start + w.end) / 2;
        if (w.end <= length && m >= from && m < to) out.push_back(w);
    }
    return out;
}

int countTexts(const std::vector<Word>& words, const std::string& text) {
    return int(
        std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; }));
}

// Gives each test its own job and work directories and a fresh recogniser, and shares the
// recordings, which are costly to write. TearDown applies its checks after every test of the
// fixture, including those that expect a run to fail or to be stopped.
class TranscriptionRunnerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new fs::path(makeTempDir());
        test::writeTimeCodedWav(*media_ / "long.wav", 1000);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*media_);
        delete media_;
    }

    void SetUp() override {
        dir_ = makeTempDir();
        fs::create_directory(jobs());
        fs::create_directory(temporary());
        // Taken before the test starts a run, as the count TearDown expects to find again.
        threadsBefore_ = test::threadCount();
    }
    void TearDown() override {
        // No worker thread and no work directory outlives a run, whatever its end.
        EXPECT_EQ(test::threadCount(), threadsBefore_);
        EXPECT_TRUE(fs::is_empty(temporary())) << "a work directory was left behind";
        fs::remove_all(dir_);
    }

    fs::path jobs() const { return dir_ / "jobs"; }
    fs::path temporary() const { return dir_ / "tmp"; }
    static fs::path longWav() { return *media_ / "long.wav"; }

    // A time-coded recording of that many seconds, made once for the whole suite.
    static fs::path recordingOf(double length) {
        // The length becomes part of the file name, so 600 gives long-600.000000.wav, and a later
        // test that asks for the same length gets the file already there. Tests must therefore not
        // alter these recordings; those that touch or remove a source write their own in dir_.
        if (length == 1000) return longWav();
        const fs::path path = *media_ / ("long-" + std::to_string(length) + ".wav");
        if (!fs::exists(path)) test::writeTimeCodedWav(path, length);
        return path;
    }

    // A saved job over a recording of that length (the runner checks it against the
    // recording's measured length).
    Job makeJob(double length, double checkpoint = 0, std::optional<fs::path> source = {}) {
        // A source given by the caller must really have the stated length, unless the test wants
        // the runner to refuse the job.
        if (!source) source = recordingOf(length);
        Job job = newJobFor(*source, readSourceAttributes(*source), length, "en-US");
        job.created = 700000000;
        job.checkpoint = checkpoint;
        // A job with a checkpoint gets the words that the windows before it would have saved. At
        // 900 of 1000 s these are the words with midpoints below 900, so a resumed run must end
        // with the same words as a run from 0.
        job.words = wordsBetween(length, 0, checkpoint);
        JobStore::saveJob(job, jobs());
        return job;
    }

    // Reads the job from disk rather than from the run's result, since the file is what a later
    // resume would start from.
    Job saved(const Job& job) const {
        auto decoded = decodeJob(readFile(jobs() / job.fileName()));
        if (!decoded) throw std::runtime_error("job file does not decode");
        return *decoded;
    }

    struct Outcome {
        std::optional<Job> job;
        std::exception_ptr error;
    };

    // Runs the job and keeps its result or error.
    Outcome run(const Job& job, unsigned workers, const std::weak_ptr<RunReceiver>& receiver,
                std::stop_token stop = {}, std::optional<fs::path> script = fixture("turns.sh")) {
        RunnerOptions options;
        options.windows = workers;
        options.temporaryDirectory = temporary();
        options.locateScript = [script] { return script; };
        TranscriptionRunner runner(std::make_shared<SpeechEngine>(recognizer_), options);
        Outcome outcome;
        try {
            outcome.job = runner.run(job, jobs(), receiver, stop);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    // An exception_ptr can be looked into only by throwing it again. It must not be null here. The
    // assertions that stream message(outcome.error) after ASSERT_FALSE keep to this, because the
    // streamed part is evaluated only when the assertion fails, that is when there is an error.
    static std::string message(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return userMessage(e);
        }
    }
    // Tells a stop from a failure: any exception that is not a CancellationError counts as a
    // failure. The pointer must not be null.
    static bool isCancelled(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    static inline fs::path* media_ = nullptr;
    fs::path dir_;
    int threadsBefore_ = 0;
    // Tests that loop over worker counts put a new one here for each pass where the calls, the
    // preparations or the hook of the pass before would otherwise carry over.
    std::shared_ptr<ScriptedRecognizer> recognizer_ =
        std::make_shared<ScriptedRecognizer>(scriptedWords());
};

// Has to build the line exactly as RecordingReceiver::applyJob does, including the default number
// format, which prints 300.0 as 300.
std::string jobReport(double checkpoint, std::size_t words, const std::string& message) {
    std::ostringstream line;
    line << "job " << checkpoint << " " << words << " " << message;
    return line.str();
}

struct WindowCase {
    const char* name;
    double length;
    double checkpoint;
    // Per window: its start, its end, the message shown for it, and the work file's
    // start and length.
    struct Window {
        double cursor, end;
        const char* message;
        double offset, duration;
    };
    std::vector<Window> windows;
};

// A work file reaches 1.5 s past its window on both sides, cut off at the ends of the recording.
// For 300 to 600 of 1000 s it runs from 298.5 to 601.5, which is 303 s; the window from 900 has no
// room after it and gets 898.5 to 1000, which is 101.5 s. The margins let a word across an edge be
// heard whole.
const WindowCase kWindowCases[] = {
    {"a 250-second source is one window",
     250,
     0,
     {{0, 250, "00:00:00 〜 00:04:10 を文字起こし中", 0, 250}}},
    {"a 600-second source is two windows",
     600,
     0,
     {{0, 300, "00:00:00 〜 00:05:00 を文字起こし中", 0, 301.5},
      {300, 600, "00:05:00 〜 00:10:00 を文字起こし中", 298.5, 301.5}}},
    {"a 1000-second source is four windows",
     1000,
     0,
     {{0, 300, "00:00:00 〜 00:05:00 を文字起こし中", 0, 301.5},
      {300, 600, "00:05:00 〜 00:10:00 を文字起こし中", 298.5, 303},
      {600, 900, "00:10:00 〜 00:15:00 を文字起こし中", 598.5, 303},
      {900, 1000, "00:15:00 〜 00:16:40 を文字起こし中", 898.5, 101.5}}},
    {"a resume at 900 s transcribes only the last window",
     1000,
     900,
     {{900, 1000, "00:15:00 〜 00:16:40 を文字起こし中", 898.5, 101.5}}},
};

// Every window case, run sequentially and on four workers: the same reports, the same
// work files, the same words and byte for byte the same job file.
TEST_F(TranscriptionRunnerTest, RunsWindowByWindowFromTheCheckpoint) {
    for (const WindowCase& c : kWindowCases) {
        SCOPED_TRACE(c.name);
        // One report for the preparation, then two for each window: the first when it is the next
        // to be saved, still with the words saved so far, the second once its own words are in the
        // file. Four workers must give this same list, so windows that finish early may not be
        // reported or saved ahead of their turn.
        std::vector<std::string> expectedReports = {
            jobReport(c.checkpoint, wordsBetween(c.length, 0, c.checkpoint).size(), kPreparing)};
        for (const auto& w : c.windows) {
            const double savedTo = w.end == c.length ? c.length + 1 : w.end;
            expectedReports.push_back(
                jobReport(w.cursor, wordsBetween(c.length, 0, w.cursor).size(), w.message));
            expectedReports.push_back(
                jobReport(w.end, wordsBetween(c.length, 0, savedTo).size(), kSaved));
        }
        const Job job = makeJob(c.length, c.checkpoint);
        std::string sequentialFile;
        std::vector<std::string> sequentialReports;
        for (unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(workers == 1 ? "sequential" : "parallel");
            recognizer_ = std::make_shared<ScriptedRecognizer>(scriptedWords());
            // The pass before left the file of a finished job; this puts the starting state back,
            // so both passes begin from the same file.
            JobStore::saveJob(job, jobs());
            auto receiver = std::make_shared<RecordingReceiver>();
            const Outcome outcome = run(job, workers, receiver);
            ASSERT_FALSE(outcome.error) << message(outcome.error);

            EXPECT_EQ(receiver->reports, expectedReports);
            auto calls = recognizer_->calls();
            // Parallel workers reach the recogniser in no fixed order, so the calls are sorted by
            // start before they are matched with the windows.
            std::sort(calls.begin(), calls.end(),
                      [](const auto& a, const auto& b) { return a.offset < b.offset; });
            ASSERT_EQ(calls.size(), c.windows.size());
            for (std::size_t i = 0; i < calls.size(); ++i) {
                // Exact comparison works because the starts and lengths are multiples of 0.5,
                // which a double holds without error.
                EXPECT_EQ(calls[i].offset, c.windows[i].offset) << "window " << i;
                EXPECT_EQ(calls[i].duration, c.windows[i].duration) << "window " << i;
            }
            // The model is prepared once for the run, not once for each window or worker.
            EXPECT_EQ(recognizer_->prepared(), 1);

            const Job& finished = *outcome.job;
            EXPECT_EQ(finished.checkpoint, c.length);
            EXPECT_EQ(finished.words, wordsBetween(c.length, 0, c.length + 1));
            // Only the full run over 1000 s has both edges inside it and both sides of them
            // transcribed; in a 600-second source edge-600-first does not fit, and a resume at 900
            // hears none of them.
            if (c.length == 1000 && c.checkpoint == 0) {
                // Both windows around an edge heard the words across it; each is kept
                // once, from the window of its midpoint.
                for (const char* text : {"edge-300-first", "edge-300-second", "edge-600-first"}) {
                    EXPECT_EQ(countTexts(finished.words, text), 1) << text;
                }
            }
            EXPECT_FALSE(finished.turns.has_value());
            EXPECT_EQ(saved(job), finished);
            // Each report carries the job as it was saved at that point.
            EXPECT_EQ(receiver->jobs.back(), finished);

            const std::string file = readFile(jobs() / job.fileName());
            // The sequential pass comes first in the loop and sets the standard for the parallel
            // one.
            if (workers == 1) {
                sequentialFile = file;
                sequentialReports = receiver->reports;
            } else {
                EXPECT_EQ(file, sequentialFile);
                EXPECT_EQ(receiver->reports, sequentialReports);
            }
        }
    }
}

// The windows of a run take consecutive turns of the engine in window order, whatever
// order the workers reach the recogniser in, and a later run on the same engine takes
// turns after them: the recogniser serves the earliest window first.
TEST_F(TranscriptionRunnerTest, TheWindowsOfARunTakeTheEnginesTurnsInWindowOrder) {
    // One engine serves all three runs, since the turns must go on rising from one run to the
    // next. The recogniser is shared for the same reason, so its list of calls grows and the
    // earlier runs' calls are cut off below.
    const auto engine = std::make_shared<SpeechEngine>(recognizer_);
    std::vector<WorkTurn> lastOfRun;
    for (unsigned workers : {4u, 1u, 4u}) {
        SCOPED_TRACE(workers);
        const std::size_t before = recognizer_->calls().size();
        RunnerOptions options;
        options.windows = workers;
        options.temporaryDirectory = temporary();
        const Job job = makeJob(1000);
        TranscriptionRunner(engine, options).run(job, jobs(), {}, {});
        auto calls = recognizer_->calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        std::sort(calls.begin(), calls.end(),
                  [](const auto& a, const auto& b) { return a.offset < b.offset; });
        ASSERT_EQ(calls.size(), 4u);
        for (std::size_t i = 1; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].turn, calls[0].turn + i) << "window " << i;
        if (!lastOfRun.empty()) {
            // A later run has to come after the earlier one, but gaps between runs are allowed;
            // within a run the turns follow one another without a gap.
            EXPECT_GT(calls[0].turn, lastOfRun.back());
        }
        lastOfRun.push_back(calls.back().turn);
    }
}

// The windows a run has in flight, which a batch grants a file from its budget: a
// recogniser that works on two at once by itself is handed one more and no further, and
// never more than the run has left. The run keeps to it.
TEST_F(TranscriptionRunnerTest, ARunHasNoMoreWindowsInFlightThanItsRecognizerTakes) {
    struct Case {
        unsigned atOnce;   // the recogniser's own; 0: as many as it is given
        unsigned windows;  // what the runner is given
        double length, checkpoint;
        unsigned expected;
    };
    // The expected number is the smallest of the windows given, the recogniser's own number plus
    // one (unless that number is 0) and the windows left, but at least 1. Two at once with eight
    // given makes 3; from 600 of 1000 s only two windows are left, so 2; a job already complete
    // still answers 1.
    for (const Case& c : {Case{0, 4, 1000, 0, 4}, Case{2, 8, 1000, 0, 3}, Case{2, 8, 1000, 600, 2},
                          Case{0, 8, 1000, 900, 1}, Case{2, 8, 1000, 1000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.atOnce << " at once, " << c.windows << " windows, "
                                        << c.checkpoint << " of " << c.length << " s saved");
        recognizer_ = std::make_shared<ScriptedRecognizer>(scriptedWords());
        recognizer_->setWindowsAtOnce(c.atOnce);
        std::mutex mutex;
        int inside = 0, most = 0;
        recognizer_->setHook([&](double, std::stop_token) {
            {
                const std::lock_guard lock(mutex);
                // Counts this window in before taking the maximum, so most is the highest number
                // of windows that were inside the recogniser together.
                most = std::max(most, ++inside);
            }
            // Keeps the window inside for a while, so that windows let in too early would overlap
            // and be counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::lock_guard lock(mutex);
            --inside;
        });
        RunnerOptions options;
        options.windows = c.windows;
        options.temporaryDirectory = temporary();
        const TranscriptionRunner runner(std::make_shared<SpeechEngine>(recognizer_), options);
        const Job job = makeJob(c.length, c.checkpoint);
        EXPECT_EQ(runner.windowsInFlight(job), c.expected);
        runner.run(job, jobs(), {}, {});
        // Only an upper bound: timing may bring fewer together, and the complete job does not
        // reach the recogniser, which leaves most at 0.
        EXPECT_LE(most, int(c.expected));
    }
}

TEST_F(TranscriptionRunnerTest, AFinishedTranscriptGoesStraightToCompletion) {
    struct Case {
        const char* name;
        bool wantsSpeakers;
        std::optional<std::vector<SpeakerTurn>> turns;
    };
    // Turns that are present count as a finished separation even when the list is empty; only
    // absent turns would start it.
    const Case cases[] = {
        {"without speaker separation", false, std::nullopt},
        {"with turns already present, even empty", true, std::vector<SpeakerTurn>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job = makeJob(600, 600);
        job.wantsSpeakers = c.wantsSpeakers;
        job.turns = c.turns;
        JobStore::saveJob(job, jobs());
        auto receiver = std::make_shared<RecordingReceiver>();
        // The script given here fails when it is run, so a separation started by mistake would end
        // the run with an error.
        const Outcome outcome = run(job, 4, receiver, {}, fixture("fail.sh"));
        ASSERT_FALSE(outcome.error) << message(outcome.error);
        EXPECT_EQ(*outcome.job, job);
        EXPECT_TRUE(receiver->reports.empty());
        EXPECT_EQ(recognizer_->prepared(), 0);
        EXPECT_TRUE(recognizer_->calls().empty());
    }
}

TEST_F(TranscriptionRunnerTest, AChangedSourceOrStoredLengthFailsBeforeAnythingIsCreated) {
    const fs::path source = dir_ / "small.wav";
    test::writeTimeCodedWav(source, 2);
    struct Case {
        const char* name;
        std::function<void(Job&)> change;
    };
    const Case cases[] = {
        {"touched after the job was made",
         [&](Job&) {
             // The first entry is the access time, which UTIME_OMIT leaves alone, and the second
             // the modification time, which is moved away from the one stored in the job.
             const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
             ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
         }},
        {"another size", [](Job& job) { *job.sourceSize += 1; }},
        {"recorded without a size", [](Job& job) { job.sourceSize.reset(); }},
        {"recorded without a date", [](Job& job) { job.sourceModified.reset(); }},
        {"a date one microsecond apart", [](Job& job) { *job.sourceModified += 1e-6; }},
        // The stored length is checked against the recording like its attributes.
        {"a length of weeks", [](Job& job) { job.length = 1e9; }},
        {"a length beyond any plan", [](Job& job) { job.length = 1e15; }},
        {"a second too long", [](Job& job) { job.length += 1; }},
        {"no length", [](Job& job) { job.length = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads the source's attributes anew for each case. The first case changes the file's
        // date, and a job made before that would make the later cases fail for the wrong reason.
        Job job = makeJob(2, 0, source);
        c.change(job);
        // The altered job is saved first, so that the file agrees with the job handed to the
        // runner and any write by the refused run shows as a difference from before.
        JobStore::saveJob(job, jobs());
        const std::string before = readFile(jobs() / job.fileName());
        auto receiver = std::make_shared<RecordingReceiver>();
        const Outcome outcome = run(job, 4, receiver);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(message(outcome.error), kSourceChanged);
        EXPECT_TRUE(receiver->reports.empty());
        EXPECT_EQ(readFile(jobs() / job.fileName()), before);
    }
}

TEST_F(TranscriptionRunnerTest, AMissingSourceIsThePlatformsError) {
    const fs::path source = dir_ / "gone.wav";
    test::writeTimeCodedWav(source, 1);
    // The job has to be made while the source is there, since its attributes are read from the
    // file.
    const Job job = makeJob(1, 0, source);
    fs::remove(source);
    const Outcome outcome = run(job, 1, std::make_shared<RecordingReceiver>());
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(message(outcome.error).find(source.string()), std::string::npos)
        << message(outcome.error);
}

// Sequentially the job file then holds exactly two windows; in parallel, windows
// before the third may still be in flight, so it holds a prefix of them in order.
TEST_F(TranscriptionRunnerTest, CancellingDuringTheThirdWindowKeepsTheWindowsSavedBefore) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers == 1 ? "sequential" : "parallel");
        recognizer_ = std::make_shared<ScriptedRecognizer>(scriptedWords());
        std::stop_source stop;
        recognizer_->setHook([&](double offset, std::stop_token) {
            // 598.5 is where the third window's work file starts: 600 less the margin of 1.5 s.
            // The recogniser checks for a stop right after the hook, so this window gives no
            // words.
            if (offset == 598.5) stop.request_stop();
        });
        const Job job = makeJob(1000);
        auto receiver = std::make_shared<RecordingReceiver>();
        const Outcome outcome = run(job, workers, receiver, stop.get_token());
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(isCancelled(outcome.error)) << message(outcome.error);

        const Job kept = saved(job);
        // With one worker two windows are saved by the time the third begins. With four the third
        // may begin before any is saved, so 0, 300 and 600 are all possible, but 900 is not,
        // because the third window does not finish.
        if (workers == 1) {
            EXPECT_EQ(kept.checkpoint, 600);
            EXPECT_EQ(receiver->reports.back(),
                      jobReport(600, kept.words.size(), "00:10:00 〜 00:15:00 を文字起こし中"));
        } else {
            EXPECT_TRUE(kept.checkpoint == 0 || kept.checkpoint == 300 || kept.checkpoint == 600)
                << kept.checkpoint;
        }
        // Whatever the checkpoint, the saved words must be exactly those before it: a window that
        // finished early but was not yet due leaves no trace in the file.
        EXPECT_EQ(kept.words, wordsBetween(1000, 0, kept.checkpoint));
        EXPECT_EQ(receiver->jobs.back().checkpoint, kept.checkpoint);
    }
}

// A window still being recognised is stopped, and the windows saved before it stay.
TEST_F(TranscriptionRunnerTest, CancellingStopsAWorkerInTheMiddleOfAWindow) {
    // Holds the second window on a condition that stays false, so only a stop can end the wait.
    // The recogniser then sees the stop after the hook and throws.
    recognizer_->setHook([](double offset, std::stop_token stop) {
        if (offset != 298.5) return;
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
    });
    std::stop_source stop;
    auto receiver = std::make_shared<RecordingReceiver>();
    // The report that names the second window as the next to be saved comes after the first
    // window's save. Stopping there fixes the checkpoint at 300, even with four workers.
    receiver->afterReport = [&](std::size_t) {
        if (receiver->reports.back().ends_with("00:05:00 〜 00:10:00 を文字起こし中")) {
            stop.request_stop();
        }
    };
    const Job job = makeJob(600);
    const Outcome outcome = run(job, 4, receiver, stop.get_token());
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(isCancelled(outcome.error)) << message(outcome.error);
    const Job kept = saved(job);
    EXPECT_EQ(kept.checkpoint, 300);
    EXPECT_EQ(kept.words, wordsBetween(600, 0, 300));
}

// Progress moves inside every window, never falls, stays within what the windows in
// flight cover, and says so when several windows are transcribed at once.
TEST_F(TranscriptionRunnerTest, ProgressMovesInsideTheWindows) {
    const Job job = makeJob(1000);
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        recognizer_ = std::make_shared<ScriptedRecognizer>(scriptedWords());
        auto receiver = std::make_shared<RecordingReceiver>();
        std::mutex mutex;
        std::condition_variable_any changed;
        bool sawSeveral = false;  // guarded by mutex
        bool sawInside = false;   // guarded by mutex: progress that is not at a window's end
        int started = 0;          // guarded by mutex
        // The waits give up after 20 s, so a runner that does not start all four windows, or does
        // not report their progress, fails the expectations below instead of hanging.
        if (workers > 1) {
            // Every window starts before any goes on, and the first two wait until the
            // receiver has heard that several run at once and seen the later windows'
            // progress while the first is still unsaved.
            recognizer_->setHook([&](double offset, std::stop_token stop) {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                changed.wait_for(lock, stop, std::chrono::seconds(20),
                                 [&] { return started == 4; });
                if (offset < 300) {
                    changed.wait_for(lock, stop, std::chrono::seconds(20),
                                     [&] { return sawSeveral && sawInside; });
                }
            });
            receiver->afterProgress = [&](const WindowsProgress& progress) {
                // The seconds past the last multiple of 300: progress of 450 gives 150 and lies
                // inside a window, while 300 gives 0. One second is kept free at both ends, so
                // that progress at or close to an edge does not count as movement inside.
                const double within = std::fmod(progress.recognized, 300);
                std::lock_guard lock(mutex);
                if (progress.windowsInProgress >= 2) sawSeveral = true;
                if (within > 1 && within < 299) sawInside = true;
                changed.notify_all();
            };
        }
        JobStore::saveJob(job, jobs());
        const Outcome outcome = run(job, workers, receiver);
        ASSERT_FALSE(outcome.error) << message(outcome.error);
        ASSERT_FALSE(receiver->progress.empty());
        double last = 0;
        std::set<int> windowsMovedInside;
        bool toldSeveral = false;
        for (const WindowsProgress& progress : receiver->progress) {
            // Windows save in order but progress sums what those in flight have covered, so it
            // must not drop when a window is saved and its progress becomes part of the
            // checkpoint.
            EXPECT_GE(progress.recognized, last);
            EXPECT_LE(progress.recognized, 1000);
            last = progress.recognized;
            const double within = std::fmod(progress.recognized, 300);
            if (within > 1 && within < 299)
                windowsMovedInside.insert(int(progress.recognized / 300));
            EXPECT_EQ(progress.status.kind, RunStatus::Kind::recognizing);
            if (progress.windowsInProgress > 1) {
                toldSeveral = true;
                // The stretch starts where the first unsaved window does: a window's start.
                EXPECT_EQ(progress.status.count, progress.windowsInProgress);
                EXPECT_TRUE(progress.status.from == 0 || progress.status.from == 300 ||
                            progress.status.from == 600 || progress.status.from == 900)
                    << progress.status.from;
                // More than one window in flight makes a stretch longer than a single window of
                // 300 s.
                EXPECT_GT(progress.status.to, progress.status.from + 300);
            } else {
                EXPECT_EQ(progress.status.count, 1u);
                // The window to be saved next; windows ahead may be done already.
                EXPECT_LE(progress.status.from, progress.recognized);
                if (workers == 1) {
                    EXPECT_LE(progress.recognized, progress.status.to);
                }
            }
        }
        // One after another, each window moves on its own; at once, the sum does.
        if (workers == 1) {
            // The last window runs from 900 to 1000 and can show up to 100 s inside. The index
            // names a real window only with one worker; with four, 450 may be made up of parts of
            // several windows.
            EXPECT_EQ(windowsMovedInside, (std::set<int>{0, 1, 2, 3}));
        } else {
            EXPECT_FALSE(windowsMovedInside.empty());
        }
        EXPECT_EQ(toldSeveral, workers > 1);
    }
}

// A stop that comes once the last window is saved is not noticed by a job without
// speaker separation: nothing is left to check it.
TEST_F(TranscriptionRunnerTest, AStopAfterTheLastWindowIsSavedFinishesTheJob) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers == 1 ? "sequential" : "parallel");
        std::stop_source stop;
        auto receiver = std::make_shared<RecordingReceiver>();
        receiver->afterReport = [&](std::size_t) {
            // The save of the last window is the final report of a job without speaker separation,
            // so the stop arrives with all the work done and the run must return the job instead
            // of throwing.
            if (receiver->jobs.back().checkpoint == 600 &&
                receiver->reports.back().ends_with(kSaved)) {
                stop.request_stop();
            }
        };
        const Job job = makeJob(600);
        const Outcome outcome = run(job, workers, receiver, stop.get_token());
        ASSERT_FALSE(outcome.error) << message(outcome.error);
        EXPECT_EQ(outcome.job->checkpoint, 600);
        EXPECT_EQ(saved(job), *outcome.job);
    }
}

TEST_F(TranscriptionRunnerTest, AFailedWindowEndsTheRunAfterTheWindowsBeforeItAreSaved) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers == 1 ? "sequential" : "parallel");
        recognizer_ = std::make_shared<ScriptedRecognizer>(scriptedWords());
        // With four workers the second window may fail while the first is still being recognised.
        // The error has to wait until the first is saved, so both passes end with a checkpoint of
        // 300.
        recognizer_->setHook([](double offset, std::stop_token) {
            if (offset == 298.5) throw PlatformError("音声を認識できません: chunk");
        });
        const Job job = makeJob(600);
        auto receiver = std::make_shared<RecordingReceiver>();
        const Outcome outcome = run(job, workers, receiver);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(message(outcome.error), "音声を認識できません: chunk");
        const Job kept = saved(job);
        EXPECT_EQ(kept.checkpoint, 300);
        EXPECT_EQ(kept.words, wordsBetween(600, 0, 300));
        // The failed window was announced but has no report of a save after it.
        EXPECT_EQ(receiver->reports.back(),
                  jobReport(300, kept.words.size(), "00:05:00 〜 00:10:00 を文字起こし中"));
    }
}

TEST_F(TranscriptionRunnerTest, AReceiverThatGoesAwayMidRunIsNoLongerToldButTheRunFinishes) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers == 1 ? "sequential" : "parallel");
        std::size_t reports = 0;
        auto receiver = std::make_shared<RecordingReceiver>();
        // The receiver is captured by reference: a copy kept inside the receiver's own callback
        // would hold it alive, and the reset would not end it. The count is copied out because the
        // receiver cannot be asked afterwards.
        receiver->afterReport = [&](std::size_t count) {
            reports = count;
            // The reports up to here are the preparation, the first window's start and its save.
            if (count == 3) receiver.reset();  // right after the first window's save
        };
        const Job job = makeJob(600);
        const Outcome outcome = run(job, workers, receiver);
        ASSERT_FALSE(outcome.error) << message(outcome.error);
        EXPECT_EQ(reports, 3u);
        EXPECT_EQ(receiver, nullptr);
        EXPECT_EQ(outcome.job->checkpoint, 600);
        EXPECT_EQ(outcome.job->words, wordsBetween(600, 0, 601));
        EXPECT_EQ(saved(job), *outcome.job);
    }
}

TEST_F(TranscriptionRunnerTest, TheWorkDirectoryIsPrivateAndNamedForTheApplication) {
    std::vector<fs::path> seen;
    // The work directory exists only during the run, so its name is noted from inside the
    // recogniser. A source of 250 s is one window, hence one call and one entry.
    recognizer_->setHook([&](double, std::stop_token) {
        for (const auto& entry : fs::directory_iterator(temporary())) seen.push_back(entry.path());
    });
    const Job job = makeJob(250);
    ASSERT_FALSE(run(job, 1, {}).error);
    ASSERT_EQ(seen.size(), 1u);
    const std::string name = seen[0].filename().string();
    const std::string prefix = std::string(WorkDirectory::applicationId()) + "-";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    const auto uuid = Uuid::parse(name.substr(prefix.size()));
    ASSERT_TRUE(uuid.has_value()) << name;
    // Reading the UUID and writing it again must give the same text, so the name has to be in the
    // form that Uuid itself writes.
    EXPECT_EQ(uuid->string(), name.substr(prefix.size()));
}

TEST(WorkDirectory, IsMadeOwnerOnlyAndRemovedWithItsFiles) {
    const fs::path parent = makeTempDir();
    fs::path path;
    {
        WorkDirectory work(parent);
        path = work.path();
        // Work files hold parts of the user's recording, so group and others get no rights at all.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ofstream(path / "chunk.wav") << "x";
    }
    EXPECT_FALSE(fs::exists(path));
    // A missing parent is an error; the constructor does not create it.
    EXPECT_THROW(WorkDirectory(parent / "missing" / "deeper"), PlatformError);
    fs::remove_all(parent);
}

TEST(WorkDirectory, AStartReclaimsOnlyTheFoldersOfDeadRunsOfThisUser) {
    const fs::path parent = makeTempDir();
    const std::string prefix = std::string(WorkDirectory::applicationId()) + "-";
    // A run of another process that has died: its pid names no process any more.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the exit handlers or flushing the buffers it shares by
    // copy with the test program.
    if (child == 0) ::_exit(0);
    // Until it is waited for, an ended child still occupies its pid, so the folder's owner would
    // not yet count as gone.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Builds a folder as a run would leave it: a work file and, if asked for, an owner file with
    // the pid and the start of the process.
    const auto make = [&](const std::string& name, const std::optional<std::string>& owner) {
        fs::create_directory(parent / name);
        std::ofstream(parent / name / "chunk.wav") << "audio";
        if (owner) std::ofstream(parent / name / "owner") << *owner << "\n";
        return parent / name;
    };
    const fs::path dead = make(prefix + Uuid::random().string(), std::to_string(child) + " 12345");
    // A pid alone does not prove that the owner lives, since the system gives pids out again; the
    // start has to match as well.
    const fs::path reused = make(prefix + Uuid::random().string(),
                                 std::to_string(::getpid()) + " 1");  // the pid, but not this start
    const fs::path older = make(prefix + Uuid::random().string(), std::nullopt);
    const fs::path otherName = make("not-ours-" + Uuid::random().string(), "1 1");
    // A live directory of this very process, made before the reclaim, which must recognise its
    // owner as running and leave it.
    const WorkDirectory running(parent);
    // The two are dead and reused. The folder without an owner, the one with another prefix and
    // the running one are not counted.
    EXPECT_EQ(WorkDirectory::reclaimAbandoned(parent), 2);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(older / "chunk.wav"));  // no owner: left alone
    EXPECT_TRUE(fs::exists(otherName / "chunk.wav"));
    EXPECT_TRUE(fs::exists(running.path() / "owner"));
    fs::remove_all(parent);
}

// ---- speaker separation after the last window

TEST_F(TranscriptionRunnerTest, SpeakerSeparationStoresTheValidatedTurns) {
    struct Case {
        const char* name;
        double checkpoint;
        std::optional<std::int64_t> speakerCount;
        std::int64_t firstSpeaker;
    };
    // The first speaker expected differs with the number asked for, 5 with none and 3 with three,
    // so the two cases pass together only if the count has an effect on the result.
    const Case cases[] = {
        {"after the last window, automatic count", 0, std::nullopt, 5},
        {"resumed with a complete transcript, three speakers", 600, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job = makeJob(600, c.checkpoint);
        job.wantsSpeakers = true;
        job.speakerCount = c.speakerCount;
        JobStore::saveJob(job, jobs());
        auto receiver = std::make_shared<RecordingReceiver>();
        const Outcome outcome = run(job, 4, receiver);
        ASSERT_FALSE(outcome.error) << message(outcome.error);

        const std::vector<SpeakerTurn> turns = {{10, 20, c.firstSpeaker}, {590, 600, 9}};
        EXPECT_EQ(outcome.job->turns, turns);
        EXPECT_EQ(outcome.job->words, wordsBetween(600, 0, 601));
        EXPECT_EQ(saved(job), *outcome.job);
        const std::vector<std::string> phases = {"phase preparing", "phase matching",
                                                 "phase matching 50", "phase finishing"};
        // Makes sure that the step of four back from the end below stays inside the list.
        ASSERT_GE(receiver->reports.size(), phases.size());
        EXPECT_EQ(std::vector<std::string>(receiver->reports.end() - 4, receiver->reports.end()),
                  phases);
        // A transcript that was complete from the start gives the phases alone, with no job report
        // before them.
        if (c.checkpoint == 600) {
            EXPECT_EQ(receiver->reports.size(), phases.size());
        }
    }
}

TEST_F(TranscriptionRunnerTest, AFailedSpeakerSeparationKeepsTheTranscript) {
    struct Case {
        const char* name;
        std::optional<fs::path> script;
        const char* message;
        std::vector<std::string> phases;
    };
    // A failing script gets as far as the matching phase, while a missing one is noticed before
    // any phase is reported. In both cases the transcript has been saved by then.
    const Case cases[] = {
        {"the script fails",
         fixture("fail.sh"),
         kScriptFailed,
         {"phase preparing", "phase matching"}},
        {"no script is installed", std::nullopt, kNoEngine, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job = makeJob(600);
        job.wantsSpeakers = true;
        JobStore::saveJob(job, jobs());
        auto receiver = std::make_shared<RecordingReceiver>();
        const Outcome outcome = run(job, 4, receiver, {}, c.script);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(message(outcome.error), c.message);
        const Job kept = saved(job);
        EXPECT_EQ(kept.checkpoint, 600);
        EXPECT_EQ(kept.words, wordsBetween(600, 0, 601));
        // The turns stay absent rather than empty. An empty list would count as a finished
        // separation, and a later run would not try it again.
        EXPECT_FALSE(kept.turns.has_value());
        std::vector<std::string> phases;
        for (const auto& r : receiver->reports) {
            if (r.starts_with("phase")) phases.push_back(r);
        }
        EXPECT_EQ(phases, c.phases);
    }
}

TEST_F(TranscriptionRunnerTest, AJobWithoutWordsGetsEmptyTurnsWithoutRunningTheScript) {
    recognizer_ = std::make_shared<ScriptedRecognizer>(std::vector<Word>{});
    Job job = makeJob(250);
    job.words.clear();
    job.wantsSpeakers = true;
    JobStore::saveJob(job, jobs());
    auto receiver = std::make_shared<RecordingReceiver>();
    // The failing script would turn a needless start into an error.
    const Outcome outcome = run(job, 1, receiver, {}, fixture("fail.sh"));
    ASSERT_FALSE(outcome.error) << message(outcome.error);
    // The turns are present but empty, which marks the separation as done for a later run.
    EXPECT_EQ(outcome.job->turns, std::vector<SpeakerTurn>{});
    EXPECT_EQ(saved(job), *outcome.job);
    for (const auto& r : receiver->reports) EXPECT_FALSE(r.starts_with("phase")) << r;
}

TEST_F(TranscriptionRunnerTest, CancellingWhileTheSpeakersFileIsWrittenStopsBeforeMatching) {
    std::stop_source stop;
    auto receiver = std::make_shared<RecordingReceiver>();
    receiver->afterReport = [&](std::size_t) {
        // The stop is asked for from within the first phase's report, before matching can begin,
        // so the list checked below must hold this one line.
        if (receiver->reports.back() == "phase preparing") stop.request_stop();
    };
    // With the transcript already complete the run goes straight to speaker separation, and no
    // window can take the stop first.
    Job job = makeJob(600, 600);
    job.wantsSpeakers = true;
    JobStore::saveJob(job, jobs());
    const Outcome outcome = run(job, 4, receiver, stop.get_token());
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(isCancelled(outcome.error)) << message(outcome.error);
    EXPECT_EQ(receiver->reports, std::vector<std::string>{"phase preparing"});
    EXPECT_FALSE(saved(job).turns.has_value());
}

}  // namespace
}  // namespace kotovane

namespace kotovane {
namespace {

// Windows in flight follow the cores this process may use, not the machine's: under
// taskset -c 0,1 a long file otherwise puts every window in flight on two cores.
TEST(DefaultWorkersTest, FollowTheCoresThisProcessMayUse) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    // Looks for the lowest core that this process is allowed, as core 0 may be outside its mask
    // and could then not be chosen.
    int core = 0;
    while (!CPU_ISSET(core, &original)) ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // Both values are read while the mask holds one core and are checked only after the original
    // mask is back, so a failed expectation does not leave the tests after this one on a single
    // core.
    const unsigned limited = TranscriptionRunner::defaultWindows();
    // No engine is needed, since the runner is only asked for its number of windows and runs
    // nothing.
    const unsigned runnerWorkers = TranscriptionRunner(nullptr).windows();
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(limited, 1u);
    EXPECT_EQ(runnerWorkers, 1u);
    EXPECT_EQ(TranscriptionRunner::defaultWindows(), static_cast<unsigned>(CPU_COUNT(&original)));
}

}  // namespace
}  // namespace kotovane
