// Opening a source file: the gates, the checks off the main thread, the new job.
#include <future>

#include "ModelFixture.h"
#include "core/Errors.h"
#include "runner/RunReports.h"
#include "runner/SourceFile.h"
#include "store/JobStore.h"

namespace kotovane::testing {
namespace {

// Opens source files through the model and checks what comes of it: a refusal shown as a notice of
// the window, or a job that is recorded, run and listed. The probe, the runner and the file panel
// are fakes, so the tests need no real media. Most tests put their fakes in place, call start(),
// open a file, wait for the work to end and then compare the model with the job files and with the
// jobs the runner was handed. Later tests hold or stop the first run to see what happens to files
// that wait behind it.
const std::string kFormats = "対応形式のローカルファイルを選んでください：MP3・M4A・WAV・MP4・MOV";
const std::string kFourHours =
    "話者分けは4時間までです。話者分けをオフにすると文字起こしできます。";

// The default runner finishes at once and keeps a copy of the job it was given. Tests that need a
// run to fail, wait or be cancelled replace `run` before they call start().
class OpeningTest : public ModelTest {
  protected:
    void SetUp() override {
        ModelTest::SetUp();
        run = [this](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                     std::stop_token, std::shared_ptr<const MeasuredSource>) {
            std::lock_guard lock(mutex);
            // Copied before the changes below, so tests see the job as the runner received it,
            // with checkpoint 0 and no words. Moving this line down would break those checks.
            started.push_back(job);
            job.checkpoint = job.length;
            // One word is enough for the plain closing message 完了. A finished job without words
            // ends with another message, as the cancelling test below shows.
            job.words.push_back({0.5, 1.0, "hello"});
            return job;
        };
    }

    // Hands out a copy taken under the lock, so a test can walk through the jobs without holding
    // the mutex that the runner needs.
    std::vector<Job> startedJobs() {
        std::lock_guard lock(mutex);
        return started;
    }

    std::mutex mutex;
    std::vector<Job> started;  // guarded by mutex
};

// One row of the table below. With `error` set the opening must be refused with that text; without
// it the job must run, and an empty `expectedCount` then means that the job stores no speaker
// count.
struct OpeningCase {
    const char* name;
    std::string file;  // made in the temporary folder; "" for none
    std::string url;   // used instead of the file's URL when not empty
    double duration;
    bool speakers;
    std::int64_t count;
    std::optional<std::string> error;           // expected failure, or success
    std::optional<std::int64_t> expectedCount;  // the new job's count on success
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// reports instead of the bytes of the struct.
void PrintTo(const OpeningCase& c, std::ostream* out) {
    *out << c.name;
}

class OpeningCases : public OpeningTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningCases, ChecksTheFileAndRecordsTheJob) {
    const OpeningCase& c = GetParam();
    script = dir / "diarize.sh";  // speakers may be switched on
    // The length comes from the table and not from the file, so a limit of four hours can be
    // tested with a small made-up file.
    probe = [&](const std::filesystem::path&, std::stop_token) { return c.duration; };
    auto& model = start();
    model.setSpeakers(c.speakers);
    model.setSpeakerCount(c.count);
    model.setLanguage("en-US");
    const auto source = c.file.empty() ? std::filesystem::path() : makeSource(c.file);
    // Together with the dateNow() in the checks below this brackets the job's creation time, which
    // cannot be compared with a fixed value.
    const Date before = dateNow();

    // Even a wrong extension or a web link is not refused inside this call: the model is busy
    // first, and the refusal arrives as a notice once the work has ended.
    model.openFile(c.url.empty() ? fileURLFromPath(source) : c.url);
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.message(), "ファイルを確認中");
    ASSERT_TRUE(waitForWork(model));
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.hasWorker());

    if (c.error) {
        // A notice of the window naming the file; where no job is, the hint stays.
        const std::string name = c.file.empty() ? "talk.mp3" : c.file;
        EXPECT_EQ(model.windowNotices(),
                  std::vector<std::string>{name + " を開けませんでした：" + *c.error});
        EXPECT_FALSE(model.error());
        EXPECT_EQ(model.message(), kWelcome);
        EXPECT_TRUE(model.library().empty());
        EXPECT_TRUE(jobFiles().empty());
        // A refusal must come before the job is recorded and before the runner is called, so there
        // is neither a job file nor a started job.
        EXPECT_TRUE(startedJobs().empty());
        return;
    }
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(model.windowNotices().empty());
    EXPECT_EQ(model.message(), "完了");
    const auto jobsRun = startedJobs();
    ASSERT_EQ(jobsRun.size(), 1u);
    const Job& job = jobsRun.front();
    const SourceAttributes attributes = readSourceAttributes(source);
    EXPECT_EQ(job.source, fileURLFromPath(source));
    EXPECT_EQ(job.sourceSize, attributes.size);
    EXPECT_EQ(job.sourceModified, attributes.modified);
    EXPECT_EQ(job.length, c.duration);
    EXPECT_EQ(job.language, "en-US");
    EXPECT_EQ(job.wantsSpeakers, c.speakers);
    EXPECT_GE(job.created, before);
    EXPECT_LE(job.created, dateNow());
    // Compares two optionals: a count of 3 with speakers off must be stored as no count, and so
    // must 0 with speakers on. Only 3 with speakers on is stored, as 3.
    EXPECT_EQ(job.speakerCount, c.expectedCount);
    EXPECT_EQ(job.checkpoint, 0);
    EXPECT_TRUE(job.words.empty());
    EXPECT_FALSE(job.turns);
    EXPECT_TRUE(job.names.empty());
    // The file holds the job as it was recorded, before the run, and how the run ended.
    Job recorded = job;
    // The outcome is the one field that differs from what the runner was handed. The fake runner
    // does not save its result, so the checkpoint in the file is still 0.
    recorded.lastOutcome = RunOutcome::completed;
    EXPECT_EQ(JobStore::loadJobs(jobs), std::vector<Job>{recorded});
    ASSERT_EQ(model.library().size(), 1u);
    EXPECT_EQ(model.selectedID(), job.id);
    // The library shows the job that the runner returned: for a length of 10 the checkpoint here
    // is 10, while the file read above still has 0.
    EXPECT_EQ(model.library().front().checkpoint, c.duration);  // the final job, mirrored
}

// The limit is 4 × 3600 = 14400 s and belongs to the accepted side: 14400 with speakers runs,
// 14400.001 is refused, and the same 14400.001 runs with speakers off. The last argument makes the
// case names part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningCases,
    ::testing::Values(
        OpeningCase{"UpperCaseExtensionIsAccepted", "clip.MOV", "", 10, false, 0, {}, {}},
        OpeningCase{"FileWithoutExtensionIsRefused", "noext", "", 10, false, 0, kFormats, {}},
        OpeningCase{"UnsupportedExtensionIsRefused", "song.aac", "", 10, false, 0, kFormats, {}},
        OpeningCase{
            "WebLinkIsRefused", "", "https://example.com/talk.mp3", 10, false, 0, kFormats, {}},
        OpeningCase{
            "ExactlyFourHoursWithSpeakersIsAccepted", "long.wav", "", 14400, true, 0, {}, {}},
        OpeningCase{"AFractionOverFourHoursWithSpeakersIsRefused",
                    "long.wav",
                    "",
                    14400.001,
                    true,
                    0,
                    kFourHours,
                    {}},
        OpeningCase{
            "OverFourHoursWithoutSpeakersIsAccepted", "long.wav", "", 14400.001, false, 0, {}, {}},
        OpeningCase{"SpeakersOffDropsTheCount", "a.mp3", "", 10, false, 3, {}, {}},
        OpeningCase{"SpeakersOnWithAutomaticCountStoresNone", "a.mp3", "", 10, true, 0, {}, {}},
        OpeningCase{"SpeakersOnWithThreeStoresThree", "a.mp3", "", 10, true, 3, {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpeningTest, ProbeRefusalShowsItsMessage) {
    probe = [](const std::filesystem::path&, std::stop_token) -> double {
        // Thrown from the probe, before a job exists. The text of the exception must reach the
        // notice unchanged, after the file's name and the colon.
        throw TranscribeError("音声トラックがありません。");
    };
    auto& model = start();
    model.openFile(fileURLFromPath(makeSource("silent.mp4")));
    ASSERT_TRUE(waitForWork(model));
    EXPECT_EQ(
        model.windowNotices(),
        std::vector<std::string>{"silent.mp4 を開けませんでした：音声トラックがありません。"});
    EXPECT_TRUE(jobFiles().empty());
}

TEST_F(OpeningTest, UnreadableAttributesShowThePlatformDescription) {
    auto& model = start();
    // The file is never made, so the extension and the probe let it pass and reading its
    // attributes is the step that fails. The platform words the reason, so the checks below look
    // for the start of the notice and the path only.
    model.openFile(fileURLFromPath(dir / "gone.mp3"));  // the fake probe does not look
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.windowNotices().size(), 1u);
    const std::string& notice = model.windowNotices().front();
    EXPECT_TRUE(notice.starts_with("gone.mp3 を開けませんでした：")) << notice;
    EXPECT_NE(notice.find(dir.string()), std::string::npos) << notice;
    EXPECT_TRUE(model.library().empty());
}

TEST_F(OpeningTest, UnwritableJobFileAddsNothing) {
    auto& model = start();
    std::filesystem::remove_all(jobs);  // gone after start-up: the save fails
    model.openFile(fileURLFromPath(makeSource("talk.mp3")));
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.windowNotices().size(), 1u);
    const std::string& notice = model.windowNotices().front();
    EXPECT_TRUE(notice.starts_with("talk.mp3 を開けませんでした：")) << notice;
    EXPECT_NE(notice.find(jobs.string()), std::string::npos) << notice;
    EXPECT_TRUE(model.library().empty());
    // The job is saved before it is run: when the save fails, the runner must not be called and
    // the library must stay empty.
    EXPECT_TRUE(startedJobs().empty());
}

// A run that fails before anything of the job is saved leaves no job behind, so that
// every retry of a failing start does not add another 0 % job; a job with saved
// progress, or one the user stopped, stays to be resumed.
TEST_F(OpeningTest, AJobThatFailsBeforeAnyProgressIsNotKept) {
    struct Case {
        const char* name;
        double savedUpTo;  // what the run saved and reported before it ended; 0 for nothing
        bool cancelled;
        bool kept;
    };
    const Case cases[] = {
        {"failing before the first window", 0, false, false},
        {"failing after a saved window", 300, false, true},
        {"stopped before the first window", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each start(), so a job kept in one round is not loaded in the next and
        // the counts below stay at 0 or 1.
        std::filesystem::remove_all(jobs);
        std::filesystem::create_directories(jobs);
        run = [&](Job job, const std::filesystem::path& root, std::weak_ptr<RunReceiver> receiver,
                  std::stop_token, std::shared_ptr<const MeasuredSource>) -> Job {
            // Progress counts once it is in the job file and the model has been told of it, so the
            // fake does both, in the order save, then report.
            if (c.savedUpTo > 0) {
                job.checkpoint = c.savedUpTo;
                JobStore::saveJob(job, root);
                receiver.lock()->applyJob(job, RunStatus::saved());
            }
            // The type of the exception tells a stop by the user from a failure. With nothing
            // saved, the first keeps the job and the second removes it.
            if (c.cancelled) throw CancellationError();
            throw PlatformError::fromErrno("作業フォルダを作成", "/nonexistent/work", ENOENT);
        };
        auto& model = start();
        model.openFile(fileURLFromPath(makeSource("talk.mp3")));
        ASSERT_TRUE(waitForWork(model));
        // A failure is the kept job's error, or a notice of the window naming the file.
        EXPECT_EQ(model.error().has_value(), !c.cancelled && c.kept);
        // Traced through the three rows: failing at 0 gives one notice and no error, failing after
        // 300 s gives the job's error and no notice, and a stop gives neither.
        EXPECT_EQ(model.windowNotices().size(), !c.cancelled && !c.kept ? 1u : 0u);
        EXPECT_EQ(model.library().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(jobFiles().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(model.selectedID().has_value(), c.kept);
    }
}

TEST_F(OpeningTest, SameFileTwiceGivesTwoIndependentJobs) {
    auto& model = start();
    const auto url = fileURLFromPath(makeSource("talk.mp3"));
    model.openFile(url);
    ASSERT_TRUE(waitForWork(model));
    model.openFile(url);
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.library().size(), 2u);
    const auto jobsRun = startedJobs();
    ASSERT_EQ(jobsRun.size(), 2u);
    EXPECT_NE(jobsRun[0].id, jobsRun[1].id);
    // The library lists the newest job first, the reverse of the order in which the jobs ran, so
    // the second run is at index 0.
    EXPECT_EQ(model.library()[0].id, jobsRun[1].id);
    EXPECT_EQ(model.selectedID(), jobsRun[1].id);
    EXPECT_EQ(jobFiles().size(), 2u);
}

TEST_F(OpeningTest, FilesOpenedWhileBusyWaitAndRunInOrderWithTheOptionsOfTheirTime) {
    // The first run waits for the test's word, so the others must wait behind it.
    std::promise<void> release;
    // A shared_future can be copied into the lambda. A plain future can only be moved and would
    // make the lambda uncopyable.
    std::shared_future<void> released = release.get_future().share();
    run = [this, released](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                           std::stop_token, std::shared_ptr<const MeasuredSource>) {
        {
            std::lock_guard lock(mutex);
            started.push_back(job);
        }
        if (started.size() == 1) released.wait();
        job.checkpoint = job.length;
        job.words.push_back({0.5, 1.0, "hello"});
        return job;
    };
    auto& model = start();
    model.openFile(fileURLFromPath(makeSource("first.mp3")));
    // Waits until the first job is recorded and its run is held back, so the message kept below
    // belongs to a run and not to the check of the file.
    ASSERT_TRUE(waitUntil(model, [&] { return model.library().size() == 1; }));
    const std::string message = model.message();

    // The language is changed between the openings, not between the runs. If it were read when a
    // file's turn comes, the second job would get ja-JP instead of en-US.
    model.setLanguage("en-US");
    panels->openAnswers.push_back(makeSource("second.mp3"));
    model.chooseFile();
    model.setLanguage("ja-JP");
    model.openFile(fileURLFromPath(makeSource("third.mp3")));
    // Nothing of the waiting files shows yet but their number.
    EXPECT_EQ(model.queued(), 2u);
    EXPECT_EQ(model.queueText(), "（ほかに 2 件が待機中）");
    EXPECT_EQ(model.library().size(), 1u);
    EXPECT_EQ(model.message(), message);
    EXPECT_EQ(jobFiles().size(), 1u);

    std::vector<WorkOutcome> outcomes;
    // Connected before the first run is let go, so no ending is missed. Three outcomes are
    // expected: the signal comes once for each file, not once when the queue is empty.
    QObject::connect(&model, &TranscribeModel::workFinished,
                     [&](WorkOutcome outcome) { outcomes.push_back(outcome); });
    release.set_value();
    ASSERT_TRUE(waitForWork(model));
    EXPECT_EQ(outcomes, std::vector<WorkOutcome>(3, WorkOutcome::completed));
    const auto jobsRun = startedJobs();
    ASSERT_EQ(jobsRun.size(), 3u);
    std::vector<std::string> names, languages;
    for (const Job& job : jobsRun) {
        names.push_back(pathFromFileURL(job.source)->filename().string());
        languages.push_back(job.language);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"first.mp3", "second.mp3", "third.mp3"}));
    EXPECT_EQ(languages, (std::vector<std::string>{"ja-JP", "en-US", "ja-JP"}));
    ASSERT_EQ(model.library().size(), 3u);
    EXPECT_EQ(model.library().front().id, jobsRun[2].id);
    EXPECT_EQ(model.selectedID(), jobsRun[2].id);
    EXPECT_EQ(jobFiles().size(), 3u);
    EXPECT_EQ(model.message(), "完了");
    EXPECT_EQ(model.queueText(), "");
}

TEST_F(OpeningTest, CancellingStopsTheRunningFileOnlyAndTheWaitingOnesGoOn) {
    run = [this](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                 std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        {
            std::lock_guard lock(mutex);
            started.push_back(job);
            // The second run returns at once and adds no words, which is why its message further
            // down says that no speech was found.
            if (started.size() > 1) {
                job.checkpoint = job.length;
                return job;
            }
        }
        // Reached by the first run alone, after the block has released the mutex. It stays here
        // until cancelWork() arrives through the stop token, then ends as a cancelled run does.
        waitForStop(stop);
        throw CancellationError();
    };
    auto& model = start();
    model.openFile(fileURLFromPath(makeSource("first.mp3")));
    ASSERT_TRUE(waitUntil(model, [&] { return model.library().size() == 1; }));
    const Uuid first = model.library().front().id;
    model.openFile(fileURLFromPath(makeSource("second.mp3")));
    model.cancelWork();
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.library().size(), 2u);
    // Each job keeps its own ending: the cancelled one is not shown as finished.
    ASSERT_NE(model.jobState(first), nullptr);
    EXPECT_EQ(model.jobState(first)->message, kCancelledNothingSaved);
    // The view stays on the stopped job; the next one is listed, not selected.
    EXPECT_EQ(model.selectedID(), first);
    EXPECT_EQ(model.message(), kCancelledNothingSaved);
    // The message follows the selection, so the second job has to be selected before its own
    // ending can be read.
    model.setSelectedID(model.library().front().id);
    EXPECT_NE(model.library().front().id, first);
    EXPECT_EQ(model.message(), "完了・発話を検出しませんでした。");
    EXPECT_FALSE(model.error());
}

TEST_F(OpeningTest, CancellingWhileCheckingRecordsNoJob) {
    auto& model = start();
    model.openFile(fileURLFromPath(makeSource("talk.mp3")));
    EXPECT_EQ(model.message(), "ファイルを確認中");
    // Called before the event loop gets a turn, so the check has not yet led to a job. The model
    // stays busy with an interim message until the work has really ended.
    model.cancelWork();
    EXPECT_EQ(model.message(), "中断しています…");
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(waitForWork(model));
    EXPECT_EQ(model.message(), kCancelled);
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(model.library().empty());
    EXPECT_TRUE(jobFiles().empty());
    EXPECT_TRUE(startedJobs().empty());
}

TEST_F(OpeningTest, TheChosenEngineAndModelAreRecordedInTheNewJob) {
    auto& model = start();
    // No choice leaves both fields of the job empty, the built-in engine is recorded without a
    // model, and whisper is recorded with both.
    const struct {
        const char* name;
        std::optional<EngineChoice> choice;
        std::optional<std::string> engine, model;  // as the job file records them
    } cases[] = {{"default", std::nullopt, std::nullopt, std::nullopt},
                 {"built-in", EngineChoice{Engine::pocketSphinx, std::nullopt}, "pocketsphinx",
                  std::nullopt},
                 {"whisper", EngineChoice{Engine::whisper, "small"}, "whisper", "small"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.setEngineChoice(c.choice);
        model.openFile(fileURLFromPath(makeSource(std::string("talk ") + c.name + ".m4a")));
        ASSERT_TRUE(waitForWork(model));
        // The library is not emptied between the rounds. The newest job is at the front there but
        // at the back of the started jobs, so the two checks look at opposite ends.
        const Job& job = model.library().front();
        EXPECT_EQ(job.engine, c.engine);
        EXPECT_EQ(job.model, c.model);
        EXPECT_EQ(startedJobs().back().engine, c.engine);
    }
}

TEST_F(OpeningTest, ChooseFileOffersTheFiveTypesAndOpensTheAnswer) {
    auto& model = start();
    // No answer has been queued, which the fake panel treats as a cancelled dialog. The request is
    // still kept and can be checked below.
    model.chooseFile();  // cancelled
    EXPECT_FALSE(model.busy());
    ASSERT_EQ(panels->openRequests.size(), 1u);
    const OpenFileRequest& request = panels->openRequests.front();
    std::vector<std::vector<std::string>> extensions;
    for (const auto& filter : request.allowedTypes) extensions.push_back(filter.extensions);
    EXPECT_EQ(extensions,
              (std::vector<std::vector<std::string>>{{"mp3"}, {"m4a"}, {"wav"}, {"mp4"}, {"mov"}}));
    EXPECT_FALSE(request.canChooseDirectories);
    EXPECT_FALSE(request.allowsMultipleSelection);

    const auto source = makeSource("picked name.m4a");
    panels->openAnswers.push_back(source);
    model.chooseFile();
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.library().size(), 1u);
    EXPECT_EQ(model.library().front().source, fileURLFromPath(source));
}

TEST_F(OpeningTest, ADropOpensEveryFileURLInItsOrderAndSkipsTheOthers) {
    auto& model = start();
    // The return value tells whether the drop held a file to open. An empty drop and one with a
    // web link alone give false and start no work.
    EXPECT_FALSE(model.openDroppedURLs({}));
    EXPECT_FALSE(model.openDroppedURLs({"https://example.com/talk.mp3"}));
    EXPECT_FALSE(model.busy());

    const auto first = makeSource("first.mp3");
    const auto second = makeSource("second.mp3");
    EXPECT_TRUE(model.openDroppedURLs(
        {fileURLFromPath(first), "https://example.com/talk.mp3", fileURLFromPath(second)}));
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.library().size(), 2u);
    // Newest first again: the file dropped last is at index 0, which shows that the files were
    // opened in the order of the drop.
    EXPECT_EQ(model.library()[0].source, fileURLFromPath(second));
    EXPECT_EQ(model.library()[1].source, fileURLFromPath(first));
}

}  // namespace
}  // namespace kotovane::testing
