// The whisper.cpp engine through the stand-in whisper-cli: words and their times from
// recordings whose sound lies at known places, and every fault of the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "speech/SpeechEngine.h"
#include "speech/WhisperCliRecognizer.h"
#include "speech/WhisperFixture.h"
#include "transcript/TranscriptBuilder.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using testing::Burst;

// Gives each test its own temporary folder for recordings, models and the log of program
// arguments. The log's path travels to the fake program through an environment variable, so a test
// can tell from argsLines whether the program ran and with what.
class WhisperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "whisper-test-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so the string must be writable;
        // afterwards it holds the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        argsLog_ = dir_ / "args.log";
        ::setenv("FAKE_WHISPER_ARGS", argsLog_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("FAKE_WHISPER_ARGS");
        fs::remove_all(dir_);
    }

    // Builds a recogniser around a freshly written fake model. The mode selects how the fake
    // program behaves, while program and magic let the fault test swap in a bad executable or a
    // damaged model.
    std::shared_ptr<WhisperCliRecognizer> recognizer(
        const std::string& mode, fs::path program = testing::fakeWhisperProgram(),
        const std::string& magic = "lmgg") {
        // The fields are set by position, so their order must follow WhisperSettings. The 2 is the
        // thread count that the argument check expects as "-t 2", and it fits within the budget of
        // 4 cores.
        WhisperSettings settings{program,
                                 testing::writeFakeModel(dir_ / "Models", mode, "base", magic),
                                 "https://models.invalid/",
                                 ModelFolder(dir_ / "Models"),
                                 2,
                                 std::make_shared<CoreBudget>(4)};
        return std::make_shared<WhisperCliRecognizer>(std::move(settings));
    }

    // The words of wav as the engine makes them, with the file placed at offset.
    std::vector<Word> transcribe(const std::shared_ptr<WhisperCliRecognizer>& r,
                                 const fs::path& wav, const std::string& language, double offset,
                                 double length) {
        const SpeechEngine engine(r);
        // Preparation comes first because transcribeChunk is given the locale it returns, not the
        // caller's spelling.
        const std::string locale = engine.prepareRecognizer(language, {}, {});
        return engine.transcribeChunk(wav, locale, offset, offset + length, {});
    }

    // Each run of the program adds one line. If no program ran, the file does not exist, the
    // stream fails to open and the result is empty.
    std::vector<std::string> argsLines() const {
        std::ifstream in(argsLog_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir_;
    fs::path argsLog_;
};

// The brackets make word boundaries visible: "[Hello][world.]" differs from a single word "Hello
// world.".
std::string wordsText(const std::vector<Word>& words) {
    std::string text;
    for (const Word& w : words) text += "[" + w.text + "]";
    return text;
}

// Every mode below must give, for the n-th burst, the words 音 / 声 / です / n。 once,
// inside the burst, in this order, and nothing for the silence.
TEST_F(WhisperTest, JapaneseWordsLandInsideTheirSoundWhateverTheProgramSplits) {
    const std::vector<Burst> bursts{{1.0, 1.6}, {3.0, 3.9}, {12.5, 13.1}};
    const fs::path wav = dir_ / "chunk-0.wav";
    // 70 s: the segments planned over the silent minute hold no speech and are not sent.
    testing::writeBursts(wav, 70, bursts);
    // A large offset shows that word times are on the clock of the whole recording: the first
    // burst, 1.0 to 1.6 in the file, must be reported within 599.5 to 600.1.
    const double offset = 598.5;
    for (const std::string mode : {"ja", "ja-split", "loop"}) {
        SCOPED_TRACE(mode);
        // Clears the previous mode's log, so that the count of one line below speaks for this run
        // alone.
        fs::remove(argsLog_);
        const std::vector<Word> words = transcribe(recognizer(mode), wav, "ja-JP", offset, 70);
        // Stops the test on a wrong count, because the loops below index words without checking.
        ASSERT_EQ(words.size(), 4 * bursts.size()) << wordsText(words);
        const std::string numbers[] = {"一。", "二。", "三。"};
        for (std::size_t b = 0; b < bursts.size(); ++b) {
            const std::string expected[] = {"音", "声", "です", numbers[b]};
            for (int k = 0; k < 4; ++k) {
                // Four words per burst: for b = 1 and k = 2 this is word 6, the です of the second
                // burst.
                const Word& w = words[4 * b + k];
                EXPECT_EQ(w.text, expected[k]);
                // The margin allows times rounded to a hundredth of a second, with a little room
                // for floating-point error.
                EXPECT_GE(w.start, offset + bursts[b].start - 0.011) << w.text;
                EXPECT_LE(w.end, offset + bursts[b].end + 0.011) << w.text;
                EXPECT_LT(w.start, w.end);
            }
        }
        // One process, one file of speech: the silent segments were never sent.
        const auto lines = argsLines();
        ASSERT_EQ(lines.size(), 1u);
        std::istringstream args(lines[0]);
        std::vector<std::string> argv;
        for (std::string a; args >> a;) argv.push_back(a);
        // Counted as a whole argument, so a path that happens to contain "-f" does not add to it.
        EXPECT_EQ(std::count(argv.begin(), argv.end(), "-f"), 1) << lines[0];
        // The locale ja-JP reaches the program as the bare language ja. The spaces on both sides
        // keep a longer value from matching.
        EXPECT_NE(lines[0].find(" -l ja "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" -t 2 "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" -ojf "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" -np"), std::string::npos) << lines[0];

        // Feeds the words to the transcript builder as a job whose checkpoint stands at its
        // length, 668.5 s. Each burst must become one row, with its four words joined without
        // spaces.
        Job job;
        job.language = "ja-JP";
        job.length = offset + 70;
        job.checkpoint = job.length;
        job.words = words;
        const auto rows = TranscriptBuilder::buildLines(job);
        ASSERT_EQ(rows.size(), bursts.size());
        for (std::size_t b = 0; b < rows.size(); ++b)
            EXPECT_EQ(rows[b].text, "音声です" + numbers[b]);
    }
}

TEST_F(WhisperTest, EnglishWordsStartAtTheirSpaceAndRowsAreSpaced) {
    const fs::path wav = dir_ / "chunk-0.wav";
    testing::writeBursts(wav, 8, {{2.0, 2.9}});
    const std::vector<Word> words = transcribe(recognizer("en"), wav, "en-US", 0, 8);
    ASSERT_EQ(wordsText(words), "[Hello][world.]");
    // The two words share one burst, so just its outer edges are known: the first word starts with
    // the sound and the second ends with it.
    EXPECT_NEAR(words[0].start, 2.0, 0.011);
    EXPECT_NEAR(words[1].end, 2.9, 0.011);
    Job job;
    job.language = "en-US";
    job.length = 8;
    job.checkpoint = 8;
    job.words = words;
    const auto rows = TranscriptBuilder::buildLines(job);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Hello world.");
    // Using at makes a missing log line fail with an exception instead of reading past the end of
    // an empty vector.
    EXPECT_NE(argsLines().at(0).find(" -l en "), std::string::npos);
}

TEST_F(WhisperTest, ASilentFileStartsNoProgramAndInventsNothing) {
    const fs::path wav = dir_ / "chunk-0.wav";
    testing::writeBursts(wav, 45, {});
    EXPECT_TRUE(transcribe(recognizer("ja"), wav, "ja-JP", 0, 45).empty());
    // No logged arguments means that the program was not even started, which an empty word list
    // alone would not show.
    EXPECT_TRUE(argsLines().empty());
}

TEST_F(WhisperTest, ProgressFollowsThePrintedSegmentsToTheEnd) {
    const fs::path wav = dir_ / "chunk-0.wav";
    testing::writeBursts(wav, 10, {{1.0, 2.0}, {6.0, 7.0}});
    const auto r = recognizer("ja");
    std::vector<double> fractions;
    // Calls the recogniser directly, since the progress callback is what is under test. The 0 is
    // the work turn, and the empty token means that no stop can come.
    r->recognize(
        wav, "ja-JP", 0, [](const RecognitionResult&) {}, {},
        [&](double f) { fractions.push_back(f); });
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_NEAR(fractions[0], 0.2, 0.01);  // the first segment ends at 2 s of 10
    // Equal neighbours are allowed; a step backwards is not.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // Compared exactly: the last report has to be 1.0 itself, although the last sound ends at 7 s
    // of 10.
    EXPECT_EQ(fractions.back(), 1.0);
}

// Each fault of the program gives one message that names the engine and what happened.
TEST_F(WhisperTest, EveryFaultOfTheProgramGivesOneMessageNamingTheEngine) {
    const fs::path wav = dir_ / "chunk-0.wav";
    testing::writeBursts(wav, 5, {{1.0, 2.0}});
    const fs::path notExecutable = dir_ / "whisper-cli";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is set. Mode 0644 then leaves it without execute permission.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    ::chmod(notExecutable.c_str(), 0644);
    // One fault: mode, program and magic go to recognizer(), and said is the fragment that sets
    // this fault's message apart.
    struct Case {
        const char* name;
        std::string mode;
        fs::path program;
        std::string magic;
        std::string said;  // a part of the message
    };
    // Each row departs from a working setup in one respect: the program path, the model's magic or
    // the mode of the fake program.
    const Case cases[] = {
        {"program missing", "ja", dir_ / "nowhere/whisper-cli", "lmgg",
         "のプログラムを実行できません"},
        {"program not executable", "ja", notExecutable, "lmgg", "のプログラムを実行できません"},
        {"exits non-zero", "exit", testing::fakeWhisperProgram(), "lmgg",
         "が失敗しました（終了コード 5）"},
        {"writes no JSON", "nojson", testing::fakeWhisperProgram(), "lmgg",
         "が結果の JSON を書きませんでした"},
        {"malformed JSON", "malformed", testing::fakeWhisperProgram(), "lmgg",
         "の結果の JSON を読めません"},
        {"truncated JSON", "truncated", testing::fakeWhisperProgram(), "lmgg",
         "の結果の JSON を読めません"},
        {"corrupt model", "ja", testing::fakeWhisperProgram(), "XXXX", "のモデルが壊れています"},
        {"model the program cannot load", "unloadable", testing::fakeWhisperProgram(), "lmgg",
         "モデル base が壊れているかもしれません"},
        // What it leaves is read only as far as a result can sensibly go.
        {"JSON far too large", "huge", testing::fakeWhisperProgram(), "lmgg",
         "8 MB を超えています"},
        {"JSON a link to a device", "zero-link", testing::fakeWhisperProgram(), "lmgg",
         "通常のファイルではありません"},
        {"JSON a FIFO", "fifo", testing::fakeWhisperProgram(), "lmgg",
         "通常のファイルではありません"},
        {"megabytes of errors", "noisy", testing::fakeWhisperProgram(), "lmgg",
         "（whisper_full_with_state: failed to encode）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        try {
            // Covers preparation and transcription together, so it does not matter which of the
            // two steps detects the fault.
            transcribe(recognizer(c.mode, c.program, c.magic), wav, "ja-JP", 0, 5);
            ADD_FAILURE() << "no failure";
        } catch (const PlatformError& error) {
            message = error.what();
        } catch (const TranscribeError& error) {
            // A missing description becomes an empty message, which then fails the prefix check
            // below.
            message = error.errorDescription().value_or("");
        }
        EXPECT_TRUE(message.starts_with("whisper.cpp ")) << message;
        EXPECT_NE(message.find(c.said), std::string::npos) << message;
    }
}

TEST_F(WhisperTest, AStopEndsAHangingProgramAtOnce) {
    const fs::path wav = dir_ / "chunk-0.wav";
    testing::writeBursts(wav, 5, {{1.0, 2.0}});
    const auto r = recognizer("hang");
    std::stop_source stop;
    // The call blocks for as long as the program hangs, so it runs on its own thread while this
    // one waits for the log line and requests the stop.
    auto done = std::async(std::launch::async, [&] {
        r->recognize(
            wav, "ja-JP", 0, [](const RecognitionResult&) {}, stop.get_token());
    });
    // Wait until the program runs, then stop.
    while (argsLines().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
    // get waits for the thread and rethrows its exception here, so recognize has already returned
    // when the process is checked.
    EXPECT_THROW(done.get(), CancellationError);
    // The log line begins with the program's process id; stoi reads the leading digits and stops
    // at the space.
    const pid_t pid = std::stoi(argsLines().at(0));
    // Signal 0 delivers nothing and just tests whether the process exists. A killed child that
    // nobody has waited for would still exist, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The program has exited, and a process it left behind keeps its standard output open:
// the results are read at once rather than after that process ends.
TEST_F(WhisperTest, AProcessLeftBehindDoesNotHoldTheRun) {
    const fs::path wav = dir_ / "chunk-0.wav";
    testing::writeBursts(wav, 5, {{1.0, 2.0}});
    // The process left behind is found through this file, from which its id is read below.
    const fs::path orphanFile = dir_ / "orphan";
    ::setenv("FAKE_WHISPER_ORPHAN", orphanFile.c_str(), 1);
    const auto r = recognizer("orphan");
    auto done = std::async(std::launch::async, [&] {
        std::vector<RecognitionResult> results;
        r->recognize(wav, "ja-JP", 0,
                     [&](const RecognitionResult& result) { results.push_back(result); }, {});
        return results.size();
    });
    // The bound turns an endless wait into a test failure. A run that works ends long before it.
    const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::unsetenv("FAKE_WHISPER_ORPHAN");
    // Stays 0 if the file is missing or empty, which the checks below take as no process found.
    pid_t orphan = 0;
    std::ifstream(orphanFile) >> orphan;
    // The future from std::async waits for its thread when destroyed, so a call still blocked
    // would keep the failing test from returning. The check for a positive id matters because kill
    // with 0 would signal the test's own process group.
    if (!ended && orphan > 0) ::kill(orphan, SIGKILL);  // lets the old behaviour end
    ASSERT_TRUE(ended) << "the run waited for the process left behind";
    EXPECT_EQ(done.get(), 1u);
    // Ended with the program's group.
    ASSERT_GT(orphan, 0);
    // The process may take a moment to disappear after being signalled, so this polls for up to
    // 100 times 20 ms, about 2 s, before the final check.
    for (int i = 0; i < 100 && ::kill(orphan, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(::kill(orphan, 0), 0);
}

TEST(WhisperProgram, FoundThroughTheVariableElseOnPath) {
    // Copied into a string at once, because later setenv calls may invalidate the pointer that
    // getenv returned.
    const char* savedPath = std::getenv("PATH");
    const std::string path = savedPath ? savedPath : "";
    const fs::path fake = testing::fakeWhisperProgram();
    std::string why;

    ::setenv("KOTOVANE_WHISPER", fake.c_str(), 1);
    EXPECT_EQ(findWhisperProgram(&why), fake);
    ::setenv("KOTOVANE_WHISPER", "/nonexistent/whisper-cli", 1);
    // A variable that points nowhere must give no program, and the reason must name the variable
    // so that the user knows what to correct.
    EXPECT_EQ(findWhisperProgram(&why), std::nullopt);
    EXPECT_NE(why.find("KOTOVANE_WHISPER"), std::string::npos) << why;

    ::unsetenv("KOTOVANE_WHISPER");
    std::string pattern = (fs::temp_directory_path() / "whisper-path-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // With PATH narrowed to this new, empty folder, a whisper-cli installed on the machine cannot
    // affect the result.
    const fs::path bin = pattern;
    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(findWhisperProgram(&why), std::nullopt);
    EXPECT_NE(why.find("PATH"), std::string::npos) << why;
    fs::create_symlink(fake, bin / "whisper-cli");
    // The path found in the folder is returned as it stands, not resolved to the link's target.
    EXPECT_EQ(findWhisperProgram(&why), bin / "whisper-cli");
    ::setenv("PATH", path.c_str(), 1);
    fs::remove_all(bin);
}

// Threads freed go to the waiting caller of the lowest turn, whatever order they came
// in; one that gives up waiting lets the next turn through.
TEST(CoreBudget, TheLowestTurnWaitingGetsTheCoresFirst) {
    // Each request below asks for the full 4 cores, so one caller at a time can hold them and the
    // order of grants is visible.
    CoreBudget budget(4);
    std::mutex mutex;
    std::vector<WorkTurn> order;
    // Starts a thread that requests the cores for a turn and notes the turn once it has them. The
    // turn and token are copied into the thread, as the parameters are gone when this function
    // returns; the budget, mutex and list are shared by reference.
    const auto waiter = [&](WorkTurn turn, std::stop_token stop) {
        return std::async(std::launch::async, [&, turn, stop] {
            try {
                const CoreBudget::Lease lease = budget.acquire(4, turn, stop);
                const std::lock_guard lock(mutex);
                // Written while the lease is still held, so the next waiter cannot get in first
                // and the list matches the order of grants.
                order.push_back(turn);
            } catch (const CancellationError&) {
            }
        });
    };
    {
        // Turn 0 takes the cores first, so the others have to queue. The optional lets the test
        // give them back at a chosen moment.
        std::optional<CoreBudget::Lease> held(budget.acquire(4, 0, {}));
        // Turn 5 is started before turn 2, so serving callers by arrival would tend to give 5
        // first.
        auto later = waiter(5, {});
        std::stop_source giveUp;
        auto gone = waiter(1, giveUp.get_token());
        auto earlier = waiter(2, {});
        // Every waiter blocks on the held cores before they are given back.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        giveUp.request_stop();
        // Returns while the cores are still held: giving up must not depend on getting them.
        gone.get();
        held.reset();
        earlier.get();
        later.get();
    }
    // Turn 1 is absent because its wait ended in cancellation, and it did not block turn 2 behind
    // it.
    EXPECT_EQ(order, (std::vector<WorkTurn>{2, 5}));
}

}  // namespace
}  // namespace kotovane
