// The runner with the whisper.cpp built with Kotovane, the real program, over a
// recording of two windows, with a tiny model of random weights and the real
// multilingual vocabulary written at test time: such a model emits arbitrary tokens
// (pieces of characters, timestamps, special tokens), so what is checked is what must
// hold whatever is said: the job completes, its text is valid UTF-8 without special
// tokens, times rise and stay inside the recording, the margins add no row twice, a
// stop ends the run within a second and a resume finishes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunnerDoubles.h"
#include "audio/AudioExtractor.h"
#include "core/Errors.h"
#include "core/Utf8.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "speech/SpeechEngines.h"
#include "speech/WhisperFixture.h"
#include "speechmodels/Digest.h"
#include "store/JobStore.h"
#include "support/WhisperTestModel.h"
#include "transcript/TranscriptBuilder.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using testing::Burst;

class BundledWhisperRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::canWriteWhisperModel()) return;
        std::string pattern = (fs::temp_directory_path() / "bundled-whisper-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        shared_ = new fs::path(pattern);
        fs::create_directories(*shared_ / "Models");
        ASSERT_TRUE(test::writeWhisperModel(*shared_ / "Models" / "ggml-base.bin"));
        // Speech where the runner must get things right: at the start, across the first
        // window's end and inside both of its margins, and near the end; silence
        // between, which the engine leaves out.
        const std::vector<Burst> bursts{{4, 9},       {12, 14},     {296, 298.9},
                                        {299.2, 301}, {301.2, 304}, {318, 322}};
        ASSERT_FALSE(testing::librivoxClips().empty()) << "pocketsphinx-testdata is missing";
        testing::writeSpeechBursts(*shared_ / "talk.wav", 330, bursts);
    }
    static void TearDownTestSuite() {
        if (shared_) fs::remove_all(*shared_);
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        if (!shared_) GTEST_SKIP() << "no vocabulary at " << KOTOVANE_WHISPER_TOKENIZER;
        ::unsetenv("KOTOVANE_WHISPER");
        std::string pattern = (fs::temp_directory_path() / "bundled-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "jobs");
        fs::create_directories(dir_ / "tmp");
        source_ = dir_ / "talk.wav";
        fs::copy_file(*shared_ / "talk.wav", source_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    TranscriptionRunner runner(unsigned workers, unsigned cores = 2) {
        const fs::path model = *shared_ / "Models" / "ggml-base.bin";
        SpeechEngines::Options engines;
        engines.modelsDirectory = *shared_ / "Models";
        std::string why;
        engines.catalog = ModelCatalog::parse(
            "[{\"name\":\"base\",\"file\":\"ggml-base.bin\",\"url\":\"ggml-base.bin\",\"size\":" +
                std::to_string(fs::file_size(model)) + ",\"sha1\":\"" + std::string(40, '0') +
                "\"}]",
            why);
        engines.whisperCores = cores;
        RunnerOptions options;
        options.windows = workers;
        options.temporaryDirectory = dir_ / "tmp";
        options.engines = std::make_shared<const SpeechEngines>(std::move(engines));
        return TranscriptionRunner(std::make_shared<SpeechEngine>(), options);
    }

    Job newJob() {
        const Job job = newJobFor(source_, readSourceAttributes(source_),
                                  AudioExtractor::probeMedia(source_).duration, "ja-JP");
        JobStore::saveJob(job, dir_ / "jobs");
        return job;
    }

    // What must hold of a finished job whatever the model said; read back from its file.
    void expectSoundJob(const Job& finished) {
        EXPECT_EQ(finished.engine, "whisper");
        EXPECT_EQ(finished.checkpoint, finished.length);
        const std::vector<Job> saved = JobStore::loadJobs(dir_ / "jobs");
        ASSERT_EQ(saved.size(), 1u);
        const Job& job = saved[0];
        EXPECT_EQ(job.words.size(), finished.words.size());
        EXPECT_FALSE(job.words.empty()) << "the model said nothing at all";
        double lastStart = 0;
        for (const Word& w : job.words) {
            SCOPED_TRACE(w.text + " at " + std::to_string(w.start));
            EXPECT_TRUE(isValidUtf8(w.text));
            EXPECT_FALSE(w.text.empty());
            EXPECT_EQ(w.text.find("[_"), std::string::npos);
            EXPECT_EQ(w.text.find("<|"), std::string::npos);
            EXPECT_GE(w.start, lastStart);
            EXPECT_LE(w.start, w.end);
            EXPECT_LE(w.end, job.length + 1e-6);
            lastStart = w.start;
        }
        // Both windows recognise the margins around 300 s; only one may keep each word.
        for (std::size_t i = 0; i < job.words.size(); ++i) {
            for (std::size_t k = i + 1; k < job.words.size(); ++k) {
                const Word& a = job.words[i];
                const Word& b = job.words[k];
                if (a.start < 297 || a.start > 304 || b.start - a.start > 0.05) continue;
                EXPECT_FALSE(a.text == b.text && std::abs(a.end - b.end) < 0.05)
                    << "twice: " << a.text << " at " << a.start;
            }
        }
        for (const auto& row : TranscriptBuilder::buildLines(job))
            EXPECT_TRUE(isValidUtf8(row.text)) << row.text;
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    }

    static fs::path* shared_;
    fs::path dir_;
    fs::path source_;
};

fs::path* BundledWhisperRunTest::shared_ = nullptr;

TEST_F(BundledWhisperRunTest, AJobOfTwoWindowsCompletesWithSoundText) {
    const Job job = newJob();
    auto receiver = std::make_shared<test::RecordingReceiver>();
    const Job finished = runner(2).run(job, dir_ / "jobs", receiver, {});
    expectSoundJob(finished);
    // Progress inside the windows came from the program as it went.
    ASSERT_FALSE(receiver->progress.empty());
}

TEST_F(BundledWhisperRunTest, AStopEndsTheRunWithinASecondAndAResumeFinishes) {
    const Job job = newJob();
    auto receiver = std::make_shared<test::RecordingReceiver>();
    std::stop_source stop;
    std::promise<std::chrono::steady_clock::time_point> stopped;
    auto stoppedAt = stopped.get_future();
    bool asked = false;
    receiver->afterProgress = [&](const WindowsProgress&) {
        if (asked) return;
        asked = true;
        stopped.set_value(std::chrono::steady_clock::now());
        stop.request_stop();
    };
    const TranscriptionRunner first = runner(2);
    EXPECT_THROW(first.run(job, dir_ / "jobs", receiver, stop.get_token()), CancellationError);
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(asked) << "no progress before the end";
    EXPECT_LT(ended - stoppedAt.get(), std::chrono::seconds(1));

    const std::vector<Job> saved = JobStore::loadJobs(dir_ / "jobs");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_LT(saved[0].checkpoint, saved[0].length);
    auto again = std::make_shared<test::RecordingReceiver>();
    expectSoundJob(runner(1).run(saved[0], dir_ / "jobs", again, {}));
}

TEST_F(BundledWhisperRunTest, AWindowAloneOnOneCoreOrOnSixGivesTheSameWords) {
    // One window: it runs alone, with every thread it is given.
    testing::writeSpeechBursts(source_, 50, {{1, 8.1}, {9, 12}, {20, 25.3}, {31, 37}, {40, 43.3}});
    std::vector<std::vector<Word>> words;
    for (const unsigned cores : {1u, 6u}) {
        fs::remove_all(dir_ / "jobs");
        fs::create_directories(dir_ / "jobs");
        const Job finished = runner(1, cores).run(newJob(), dir_ / "jobs",
                                                  std::make_shared<test::RecordingReceiver>(), {});
        ASSERT_FALSE(finished.words.empty());
        words.push_back(finished.words);
    }
    ASSERT_EQ(words[0].size(), words[1].size());
    for (std::size_t i = 0; i < words[0].size(); ++i) {
        EXPECT_EQ(words[0][i].text, words[1][i].text) << i;
        EXPECT_EQ(words[0][i].start, words[1][i].start) << i;
        EXPECT_EQ(words[0][i].end, words[1][i].end) << i;
    }
}

}  // namespace
}  // namespace kotovane
