// The runner with the whisper.cpp engine (the stand-in whisper-cli) over a recording
// longer than one window, whose sound lies at known places: every word lands once, at
// its place, across window ends and their margins; a failure keeps the saved windows
// and a resume after the fix goes on with the job's own engine and model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RunnerDoubles.h"
#include "audio/AudioExtractor.h"
#include "core/Errors.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "speech/SpeechEngines.h"
#include "speech/WhisperFixture.h"
#include "store/JobStore.h"
#include "transcript/TranscriptBuilder.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using testing::Burst;

// GoogleTest builds a fresh fixture for each test, so jobs, models and temporary files never carry
// over from one test to the next.
class WhisperRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six trailing X characters in place, so the pattern has to be a
        // mutable string and becomes the real path.
        std::string pattern = (fs::temp_directory_path() / "whisper-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "jobs");
        fs::create_directories(dir_ / "tmp");
        ::setenv("KOTOVANE_WHISPER", testing::fakeWhisperProgram().c_str(), 1);
        // Bursts every 7 s, one across the first window's end (300 s) and one inside each
        // margin of it; a silent stretch from 120 s to 200 s.
        for (double t = 2; t < 330; t += 7) {
            // Starts run 2, 9, ... 114, then jump to 205, because 121 to 198 are skipped; the last
            // is 324. That makes 35 bursts, 38 with the three added below.
            if (t > 120 && t < 200) continue;
            bursts_.push_back({t, t + 0.6});
        }
        bursts_.push_back({299.6, 300.4});
        bursts_.push_back({298.7, 299.2});
        bursts_.push_back({300.8, 301.3});
        // The three bursts around 300 s were appended out of order. expectEveryBurstOnce pairs
        // words with bursts by index, so the list must be in time order.
        std::sort(bursts_.begin(), bursts_.end(),
                  [](const Burst& a, const Burst& b) { return a.start < b.start; });
        source_ = dir_ / "talk.wav";
        testing::writeBursts(source_, 335, bursts_);
    }
    // The variable belongs to the whole process, so it is cleared here or later tests would
    // inherit it.
    void TearDown() override {
        ::unsetenv("KOTOVANE_WHISPER");
        fs::remove_all(dir_);
    }

    // The mode goes into the model file, while the catalog name stays "base" for every mode. A job
    // saved under one runner can therefore be resumed by another whose model behaves differently.
    TranscriptionRunner runner(const std::string& mode, unsigned workers) {
        SpeechEngines::Options engines;
        engines.modelsDirectory = dir_ / "Models";
        const ModelEntry entry = testing::writeFakeModel(dir_ / "Models", mode);
        std::string why;
        // File name, size and sha1 are taken from the model just written, so the catalog entry
        // describes that very file.
        engines.catalog = ModelCatalog::parse(
            "[{\"name\":\"base\",\"file\":\"" + entry.file + "\",\"url\":\"" + entry.file +
                "\",\"size\":" + std::to_string(entry.size) + ",\"sha1\":\"" + *entry.sha1 + "\"}]",
            why);
        engines.whisperThreads = 1;
        RunnerOptions options;
        options.windows = workers;
        options.temporaryDirectory = dir_ / "tmp";
        options.engines = std::make_shared<const SpeechEngines>(std::move(engines));
        return TranscriptionRunner(std::make_shared<SpeechEngine>(), options);
    }

    Job newJob() {
        const Job job = newJobFor(source_, readSourceAttributes(source_),
                                  AudioExtractor::probeMedia(source_).duration, "ja-JP");
        // Saved before any run, so the jobs directory already holds the job when the runner
        // starts.
        JobStore::saveJob(job, dir_ / "jobs");
        return job;
    }

    // Each burst's four words, once, inside the burst; the rows end at "。".
    void expectEveryBurstOnce(const Job& job) {
        // With 38 bursts this expects 152 words. A lost or doubled word stops the helper here,
        // before the indexing below could run past the end or compare shifted words.
        ASSERT_EQ(job.words.size(), 4 * bursts_.size());
        for (std::size_t b = 0; b < bursts_.size(); ++b) {
            SCOPED_TRACE("burst at " + std::to_string(bursts_[b].start));
            for (std::size_t k = 0; k < 4; ++k) {
                const Word& w = job.words[4 * b + k];
                // The tolerance is 0.011 s on either side: for the burst from 2.0 to 2.6, words
                // may lie between 1.989 and 2.611.
                EXPECT_GE(w.start, bursts_[b].start - 0.011) << w.text;
                EXPECT_LE(w.end, bursts_[b].end + 0.011) << w.text;
            }
            EXPECT_EQ(job.words[4 * b].text, "音");
            EXPECT_EQ(job.words[4 * b + 1].text, "声");
            EXPECT_EQ(job.words[4 * b + 2].text, "です");
            EXPECT_TRUE(job.words[4 * b + 3].text.ends_with("。"));
        }
        for (const auto& row : TranscriptBuilder::buildLines(job)) {
            // A row may hold several bursts but must begin with a burst's first three words
            // joined, so a row broken inside a burst fails.
            EXPECT_TRUE(row.text.starts_with("音声です")) << row.text;
            EXPECT_TRUE(row.text.ends_with("。")) << row.text;
            EXPECT_EQ(row.text.find(' '), std::string::npos) << row.text;
        }
    }

    fs::path dir_;
    fs::path source_;
    std::vector<Burst> bursts_;
};

TEST_F(WhisperRunTest, EveryWordLandsOnceAtItsPlaceAcrossWindows) {
    for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        // Each pass needs its own job, so the second worker count also transcribes from the start.
        const Job job = newJob();
        auto receiver = std::make_shared<test::RecordingReceiver>();
        const Job finished = runner("ja", workers).run(job, dir_ / "jobs", receiver, {});
        EXPECT_EQ(finished.engine, "whisper");
        EXPECT_EQ(finished.model, "base");
        EXPECT_EQ(finished.checkpoint, finished.length);
        expectEveryBurstOnce(finished);
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    }
}

TEST_F(WhisperRunTest, AFailureKeepsTheSavedWindowAndAResumeFinishesWithTheJobsEngine) {
    const Job job = newJob();
    auto receiver = std::make_shared<test::RecordingReceiver>();
    try {
        // Two workers are used, so the second window may be under way while the first is still
        // unsaved; the checks below require the first to be kept regardless.
        runner("fail-second", 2).run(job, dir_ / "jobs", receiver, {});
        FAIL() << "no failure";
    } catch (const PlatformError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("whisper.cpp が失敗しました"))
            << error.what();
    }
    const std::vector<Job> saved = JobStore::loadJobs(dir_ / "jobs");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].checkpoint, TranscriptionRunner::windowLength);
    EXPECT_EQ(saved[0].engine, "whisper");
    EXPECT_EQ(saved[0].model, "base");
    ASSERT_FALSE(saved[0].words.empty());
    // Compares the start, not the end, since the burst from 299.6 to 300.4 crosses the window's
    // end and a word in it may finish later.
    EXPECT_LT(saved[0].words.back().start, TranscriptionRunner::windowLength);

    // Resumes from the job read back from disk, as the local one is const and still has its state
    // from before the run. The word count then shows that the saved window was neither repeated
    // nor dropped.
    const Job finished = runner("ja", 1).run(saved[0], dir_ / "jobs", receiver, {});
    EXPECT_EQ(finished.checkpoint, finished.length);
    expectEveryBurstOnce(finished);
}

}  // namespace
}  // namespace kotovane
