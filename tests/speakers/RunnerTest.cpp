/*
 * Runs the diarization runner against fixture scripts and checks the turns it returns, the
 * progress it reports, the errors it throws and the processes it leaves. DiarizationRun prepares a
 * work folder and an audio file and collects the reported phases; the two parameterized fixtures
 * build on it, one for failing runs and one for runs cancelled midway. Scripts and tests talk
 * through files in the work folder, such as pid files, recorded arguments and a "go" signal.
 * Teardown then demands that this process has no child left, so a test that starts a process
 * itself must also reap it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "process/ProcessGroup.h"
#include "speakers/DiarizationRunner.h"
#include "support/TestSupport.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Both texts are compared in full by DiarizationFailure, so a change of wording in the runner has
// to be made here too.
constexpr const char* kCannotCreateWorkFiles = "話者分けの作業ファイルを作れません。";
constexpr const char* kScriptFailed = "話者分けに失敗しました。文字起こしは保存済みです。";

fs::path fixture(const char* name) {
    return fs::path(KOTOVANE_TEST_FIXTURES) / "speakers" / name;
}

// std::stol ignores the newline after the number but throws on an empty file, so the pid must be
// fully written before this is called.
pid_t readPid(const fs::path& path) {
    return static_cast<pid_t>(std::stol(readFile(path)));
}

// Not running: no such process, or a zombie left for init to reap.
bool isGone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. Any error other than ESRCH,
    // such as EPERM, means the process is still there.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ")", so the search
    // runs from the end. In "12 (sh) Z 1" the last ")" is at index 6 and the state letter at index
    // 8.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class DiarizationRun : public ::testing::Test {
  protected:
    // May be called again by a test that has changed work and audio; folders that already exist
    // are no error.
    void SetUp() override {
        fs::create_directories(work);
        writeFile(audio, "");
    }
    // Every run reaps its script: this process has no child left at all.
    void TearDown() override {
        // Cleared first so that the ECHILD checked below can only come from this waitpid.
        errno = 0;
        // With WNOHANG a child still running would give 0 and an unreaped one its pid. Only a
        // process without children gets -1 and ECHILD.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    // Uses the overload without a recording length, so turns are not clipped. Phases are appended
    // and never cleared, so a second run in the same test adds to the first one's list.
    std::vector<SpeakerTurn> run(const fs::path& script,
                                 std::optional<std::int64_t> count = std::nullopt,
                                 std::stop_token stop = {}) {
        return DiarizationRunner::runDiarization(
            script, audio, work, count, [this](const SpeakerPhase& p) { phases.push_back(p); },
            stop);
    }

    // The order of these members matters: work is built from temp and audio from work. The paths
    // are computed once, so a test that changes work must set audio as well if it should follow.
    TempDir temp;
    fs::path work = temp.path() / "work";
    fs::path audio = work / "speakers.wav";
    std::vector<SpeakerPhase> phases;
};

TEST_F(DiarizationRun, ReturnsTheTurnsAsWrittenAndReportsProgress) {
    // The second turn keeps its end at 9 because no length is given; the next test runs the same
    // script with one.
    const std::vector<SpeakerTurn> expected{{0, 4.5, 7}, {4.5, 9, 2}};
    EXPECT_EQ(run(fixture("success.sh")), expected);
    EXPECT_EQ(phases, std::vector{SpeakerPhase::matching(50)});
    EXPECT_EQ(readFile(work / "speakers.log"), "loading model\nprogress 50%\n");
}

TEST_F(DiarizationRun, WithLengthValidatesTheTurns) {
    // With a length of 6 the second turn, 4.5 to 9, comes back as 4.5 to 6. The null callback
    // shows that progress reporting is optional.
    const auto turns = DiarizationRunner::runDiarization(fixture("success.sh"), audio, work,
                                                         std::nullopt, 6.0, nullptr, {});
    EXPECT_EQ(turns, (std::vector<SpeakerTurn>{{0, 4.5, 7}, {4.5, 6, 2}}));
}

TEST_F(DiarizationRun, ReportsEachRiseThenFinishingAtHundred) {
    // The script waits for "go" after its first line, so both lines cannot arrive in
    // one read.
    const auto turns = DiarizationRunner::runDiarization(fixture("progress-handshake.sh"), audio,
                                                         work, std::nullopt,
                                                         [this](const SpeakerPhase& p) {
                                                             // The callback has to run while the script is still
                                                             // working: it creates the file the script waits for.
                                                             // A runner that reported progress only after the
                                                             // script's exit would never get there. The last rise
                                                             // arrives as finishing(), not as matching(100).
                                                             phases.push_back(p);
                                                             if (p == SpeakerPhase::matching(12.5))
                                                                 writeFile(work / "go", "");
                                                         },
                                                         {});
    EXPECT_TRUE(turns.empty());
    EXPECT_EQ(phases, (std::vector{SpeakerPhase::matching(12.5), SpeakerPhase::finishing()}));
}

TEST_F(DiarizationRun, ArgumentsArriveIntactAndOnlyThreeStreamsAreInherited) {
    // The names hold command substitution, quotes, backticks and a semicolon. If a shell ever
    // parsed the path as code, touch would leave a "pwned" file, which the end of the test looks
    // for.
    const fs::path scripts = temp.path() / "scripts $(touch pwned) 'q' \"dq\" `x`";
    const fs::path script = scripts / "run me; rm -rf $HOME.sh";
    fs::create_directories(scripts);
    fs::copy_file(fixture("record-start.sh"), script);
    // audio was computed from the old work folder, so it is set again, and SetUp creates the new
    // folder and file.
    work = temp.path() / "it's a \"work\" $HOME dir\\ *";
    audio = work / "speakers.wav";
    SetUp();
    // A descriptor without close-on-exec must not reach the script.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);

    struct CountCase {
        std::optional<std::int64_t> count;
        std::string argument;
    };
    // A missing count reaches the script as the word "auto", a given one as its decimal digits.
    for (const CountCase& c : {CountCase{std::nullopt, "auto"}, CountCase{3, "3"}}) {
        run(script, c.count);
        using namespace std::string_literals;
        // The recorded arguments each end in a NUL byte, which keeps spaces and quotes in them
        // unambiguous. The s suffix is needed because a plain "\0" would be taken as an empty C
        // string and add nothing.
        EXPECT_EQ(readFile(work / "arguments"),
                  script.string() + "\0"s + audio.string() + "\0"s + c.argument + "\0"s);
    }
    ::close(stray);
    EXPECT_EQ(readFile(work / "stdin"), "/dev/null\n");
    // Besides the three standard streams there is 255, where bash keeps the script file it is
    // reading. The stray descriptor would show up as a further number.
    EXPECT_EQ(readFile(work / "descriptors"), "0\n1\n2\n255\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(scripts.parent_path() / "pwned"));
}

// The pid is checked once, without polling, so the runner must have ended the leftover child
// before it returned.
TEST_F(DiarizationRun, ChildLeftBehindByTheScriptIsEnded) {
    EXPECT_TRUE(run(fixture("leave-child.sh")).empty());
    EXPECT_TRUE(isGone(readPid(work / "child.pid")));
}

TEST_F(DiarizationRun, TheEngineDiesWithTheProcessThatRunsIt) {
    // A process of its own runs the separation and is killed with no chance to clean up.
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    // The forked copy must never return into the test framework, or the remaining tests would run
    // twice. So it swallows every exception and leaves through _exit, which also skips the
    // destructors of the copied fixture.
    if (runner == 0) {
        try {
            run(fixture("exec-sleep.sh"));
        } catch (...) {
        }
        ::_exit(0);
    }
    const fs::path pidFile = work / "script.pid";
    // Waits up to 10 seconds, 1000 steps of 10 ms. The file exists before the pid is in it, hence
    // the check for size 0, on which readPid would throw.
    for (int i = 0; i < 1000 && (!fs::exists(pidFile) || fs::file_size(pidFile) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(pidFile));
    const pid_t engine = readPid(pidFile);
    ::kill(runner, SIGKILL);
    // Reaping the runner makes its death certain before the engine is watched, and leaves no child
    // for TearDown to find.
    ASSERT_EQ(::waitpid(runner, nullptr, 0), runner);
    bool gone = false;
    // The engine is no child of this process, so it cannot be waited for and is polled instead,
    // for up to 5 seconds, as its end may come shortly after the runner's.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = isGone(engine);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the engine " << engine << " outlived the process that ran it";
    // A surviving engine is ended here so that a failed test leaves no process running.
    if (!gone) ::kill(engine, SIGKILL);
}

// scriptFailed and cannotCreate both arrive as TranscribeError and are told apart by their text;
// the other two have exception types of their own.
enum class Expect { scriptFailed, platformError, cannotCreate, cancelled };

struct FailureCase {
    // Also becomes the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // A path with a leading slash is used as it is; anything else is looked up among the fixtures.
    const char* script;
    Expect expect;
    bool staleResult = false;  // a valid "speakers.json" from an earlier run is present
    bool noWorkDirectory = false;
    bool stoppedBefore = false;
    const char* reason = nullptr;  // quoted from the log after the fixed text
};

// Lets the test framework print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

class DiarizationFailure : public DiarizationRun,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DiarizationFailure, EndsWithItsError) {
    const FailureCase& c = GetParam();
    // The result is valid on purpose: if the runner did not clear it, a script that writes nothing
    // would seem to succeed with one turn from 0 to 1.
    if (c.staleResult) writeFile(work / "speakers.json", R"([{"start":0,"end":1,"speaker":1}])");
    if (c.noWorkDirectory) work = temp.path() / "missing";
    std::stop_source source;
    if (c.stoppedBefore) source.request_stop();
    const fs::path script = c.script[0] == '/' ? fs::path(c.script) : fixture(c.script);
    try {
        run(script, std::nullopt, source.get_token());
        ADD_FAILURE() << "the run succeeded";
    } catch (const TranscribeError& error) {
        ASSERT_TRUE(c.expect == Expect::scriptFailed || c.expect == Expect::cannotCreate)
            << error.what();
        // A case with a reason expects the fixed text followed by that reason in full-width
        // brackets; without one the fixed text must stand alone, so an unexpected log quote fails
        // the test too.
        const std::string expected =
            c.expect == Expect::cannotCreate ? kCannotCreateWorkFiles
            : c.reason ? std::string(kScriptFailed) + "（スクリプトのログ: " + c.reason + "）"
                       : kScriptFailed;
        EXPECT_EQ(error.what(), expected);
    } catch (const PlatformError& error) {
        EXPECT_EQ(c.expect, Expect::platformError) << error.what();
        // The result file is gone with the work folder; the script is named instead.
        EXPECT_NE(std::string(error.what()).find(script.string()), std::string::npos)
            << error.what();
    } catch (const CancellationError&) {
        EXPECT_EQ(c.expect, Expect::cancelled);
    }
    // record-start.sh writes this file when it runs, so its absence shows that a stop requested
    // beforehand keeps the script from starting at all.
    if (c.stoppedBefore) {
        EXPECT_FALSE(fs::exists(work / "arguments"));
    }
}

// The bare booleans are, in order, staleResult, noWorkDirectory and stoppedBefore. The two
// silent.sh rows differ only in the first of them and must end the same way.
INSTANTIATE_TEST_SUITE_P(
    Table, DiarizationFailure,
    ::testing::Values(
        FailureCase{"ExitOneAfterValidResult", "fail-after-json.sh", Expect::scriptFailed},
        FailureCase{"KilledBySignal", "killed-by-signal.sh", Expect::scriptFailed},
        FailureCase{"ExitOneSayingWhy", "fail-with-reason.sh", Expect::scriptFailed, false, false,
                    false,
                    "loading the model / kotovane-diarize: the audio holds no speech to "
                    "separate"},
        FailureCase{"ScriptFileMissing", "/nonexistent/diarize.sh", Expect::scriptFailed, false,
                    false, false, "/bin/bash: /nonexistent/diarize.sh: No such file or directory"},
        FailureCase{"NothingWritten", "silent.sh", Expect::platformError},
        FailureCase{"StaleResultIsEmptiedFirst", "silent.sh", Expect::platformError, true},
        FailureCase{"GarbageWritten", "garbage.sh", Expect::platformError},
        FailureCase{"WorkDirectoryMissing", "success.sh", Expect::cannotCreate, false, true},
        FailureCase{"StoppedBeforeStart", "record-start.sh", Expect::cancelled, false, false,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
    const char* name;
    const char* script;
    bool endsOnTerm;  // SIGTERM is enough; otherwise SIGKILL follows the grace
};

std::ostream& operator<<(std::ostream& os, const CancelCase& c) {
    return os << c.name;
}

class DiarizationCancel : public DiarizationRun,
                          public ::testing::WithParamInterface<CancelCase> {};

TEST_P(DiarizationCancel, EndsScriptAndItsChild) {
    std::stop_source source;
    std::promise<void> started;
    // error and endedAt are written by the worker and read only after join(), which makes them
    // visible here without a lock.
    std::exception_ptr error;
    Clock::time_point endedAt;
    std::jthread worker([&] {
        try {
            DiarizationRunner::runDiarization(
                fixture(GetParam().script), audio, work, std::nullopt,
                [&](const SpeakerPhase& p) {
                    // Tied to one exact value because a second set_value on the same promise would
                    // throw inside the callback.
                    if (p == SpeakerPhase::matching(1)) started.set_value();
                },
                source.get_token());
        } catch (...) {
            // An exception leaving the thread's function would end the whole test program, so it
            // is carried over to the main thread.
            error = std::current_exception();
        }
        // Taken in the worker, so the time the main thread needs to wake up from join() is not
        // counted.
        endedAt = Clock::now();
    });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Let the run go back to its wait between polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto stoppedAt = Clock::now();
    source.request_stop();
    worker.join();

    // Rethrowing a null exception_ptr is undefined, so a run that ended normally has to stop the
    // test here.
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    // Ending before the grace is over shows that SIGTERM was enough. For the script that ignores
    // it no time is checked, only that both processes are gone.
    if (GetParam().endsOnTerm) {
        EXPECT_LT(endedAt - stoppedAt, ProcessGroup::terminationGrace);
    }
    EXPECT_TRUE(isGone(readPid(work / "script.pid")));
    EXPECT_TRUE(isGone(readPid(work / "child.pid")));
}

INSTANTIATE_TEST_SUITE_P(Table, DiarizationCancel,
                         ::testing::Values(CancelCase{"Hanging", "hang-with-child.sh", true},
                                           CancelCase{"IgnoringTerm", "ignore-term.sh", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kotovane
