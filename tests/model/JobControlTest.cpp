// Running, resuming and cancelling work, and the runner's reports.
#include <atomic>

#include "ModelFixture.h"
#include "core/Errors.h"
#include "runner/RunReports.h"

namespace kotovane::testing {
namespace {

// Tests set the fixture's run after the model has started. That works because start() wraps it in
// a function that looks up the member at each call; replace it only while no worker runs.
class JobControlTest : public ModelTest {
  protected:
    // Stores an unfinished job and starts the model with it selected.
    Job startWith(double checkpoint, double length, bool wantsSpeakers = false) {
        // storeJob has already written the job without the speaker wish, so it is saved again with
        // it before start(), for the model to find it that way. The returned copy is what the file
        // holds.
        Job job = storeJob("talk.m4a", 100, checkpoint, length);
        job.wantsSpeakers = wantsSpeakers;
        JobStore::saveJob(job, jobs);
        start();
        return job;
    }

    // Keeps every published phase, in order.
    void recordPhases() {
        // Needs a started model, and listens to that one only: another start() replaces the model
        // and ends the recording.
        QObject::connect(model.get(), &TranscribeModel::speakerPhaseChanged,
                         [this] { phases.push_back(model->speakerPhase()); });
    }

    // An empty entry means that the phase was cleared.
    std::vector<std::optional<SpeakerPhase>> phases;
    // Atomic because the runner double counts on the worker while the test reads it on its own
    // thread.
    std::atomic<int> runs = 0;
};

TEST_F(JobControlTest, ResumingAFinishedJobDoesNothing) {
    startWith(60, 60);
    run = [this](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
                 std::shared_ptr<const MeasuredSource>) {
        ++runs;
        return job;
    };
    model->resumeSelected();
    // Checked without running the event loop: the resume must decide by itself, before it returns,
    // that there is nothing to do.
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->hasWorker());
    // The hint belongs where no job is; the selected job has no status of its own.
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(runs, 0);
}

// One stored state to resume from: how far the words go, and whether speakers are still to be
// found.
struct ResumeCase {
    const char* name;
    double checkpoint;
    double length;
    bool wantsSpeakers;
};
// GoogleTest finds this by its name and argument type and prints the case's name in failures
// instead of its bytes.
void PrintTo(const ResumeCase& c, std::ostream* out) {
    *out << c.name;
}

class ResumeCases : public JobControlTest, public ::testing::WithParamInterface<ResumeCase> {};

// Runs the job twice, first failing and then completing, to show that a failed run leaves it
// resumable from the same state.
TEST_P(ResumeCases, UnfinishedJobRunsFromItsSavedState) {
    const ResumeCase& c = GetParam();
    const Job stored = startWith(c.checkpoint, c.length, c.wantsSpeakers);
    std::optional<Job> given;
    std::filesystem::path givenRoot;
    EXPECT_FALSE(model->busy());  // start-up never resumes by itself
    // A first run fails, and its failure shows with the job.
    run = [&](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
              std::shared_ptr<const MeasuredSource>) -> Job { throw TranscribeError("前の失敗"); };
    model->resumeSelected();
    ASSERT_TRUE(waitForWork(*model));
    ASSERT_EQ(model->error(), "前の失敗");
    ASSERT_TRUE(model->jobState(stored.id)->failed);

    // Replaced only after the first run has ended, so no worker is calling the old function.
    run = [&](Job job, const std::filesystem::path& root, std::weak_ptr<RunReceiver>,
              std::stop_token, std::shared_ptr<const MeasuredSource>) {
        // Copied before the changes below, so it holds the job as the runner received it.
        given = job;
        givenRoot = root;
        job.checkpoint = job.length;
        // An empty list of turns is not the same as none: it says that speakers were looked for.
        // In the second case the checkpoint is already 60 of 60, so this alone finishes the job.
        if (job.wantsSpeakers) job.turns = std::vector<SpeakerTurn>{};
        return job;
    };
    model->resumeSelected();
    // These checks come before the event loop runs again, so they see what the resume itself has
    // set.
    EXPECT_TRUE(model->busy());
    EXPECT_TRUE(model->hasWorker());
    EXPECT_FALSE(model->error());           // cleared when the worker starts
    EXPECT_EQ(model->message(), kStopped);  // kept until the runner reports
    ASSERT_TRUE(waitForWork(*model));
    // The failed run before must have left no trace in the job that this comparison can see.
    EXPECT_EQ(given, stored);
    EXPECT_EQ(givenRoot, jobs);
    EXPECT_EQ(model->message(), "完了");
    EXPECT_TRUE(model->library().front().isFinished());
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeCases,
                         ::testing::Values(ResumeCase{"HalfTranscribed", 30, 60, false},
                                           ResumeCase{"TranscribedButSpeakersMissing", 60, 60,
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CompletionCase {
    const char* name;
    bool withWords;
    std::string message;
};
void PrintTo(const CompletionCase& c, std::ostream* out) {
    *out << c.name;
}

class CompletionCases : public JobControlTest,
                        public ::testing::WithParamInterface<CompletionCase> {};

// Both cases complete; only the text tells them apart, so finding no speech is not a failure.
TEST_P(CompletionCases, TheCompletionTextDependsOnWhetherAnyWordWasFound) {
    const CompletionCase& c = GetParam();
    startWith(0, 60);
    run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
              std::shared_ptr<const MeasuredSource>) {
        job.checkpoint = job.length;
        // Every stored job starts with two words from storeJob. Without clearing them the case
        // without words would still have some.
        job.words.clear();
        if (c.withWords) job.words.push_back({1, 2, "word"});
        return job;
    };
    // Starts at a value the test does not expect, so a signal that never comes is noticed.
    WorkOutcome outcome = WorkOutcome::failed;
    QObject::connect(model.get(), &TranscribeModel::workFinished,
                     [&](WorkOutcome o) { outcome = o; });
    model->resumeSelected();
    ASSERT_TRUE(waitForWork(*model));
    EXPECT_EQ(model->message(), c.message);
    EXPECT_EQ(outcome, WorkOutcome::completed);
    EXPECT_EQ(model->library().front().words.empty(), !c.withWords);
    EXPECT_FALSE(model->speakerPhase());
}

INSTANTIATE_TEST_SUITE_P(Cases, CompletionCases,
                         ::testing::Values(CompletionCase{"WithWords", true, "完了"},
                                           CompletionCase{"WithoutWords", false,
                                                          "完了・発話を検出しませんでした。"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobControlTest, AFailureStaysUntilTheNextWorkerStarts) {
    startWith(0, 60);
    const std::string changed =
        "元のファイルが変更されています。新しい作業として開き直してください。";
    run = [&](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
              std::shared_ptr<const MeasuredSource>) -> Job { throw TranscribeError(changed); };
    WorkOutcome outcome = WorkOutcome::completed;
    QObject::connect(model.get(), &TranscribeModel::workFinished,
                     [&](WorkOutcome o) { outcome = o; });
    model->resumeSelected();
    ASSERT_TRUE(waitForWork(*model));
    // The error carries the runner's own text, while the message only says that work stopped.
    EXPECT_EQ(model->error(), changed);
    EXPECT_EQ(model->message(), kStopped);
    EXPECT_EQ(outcome, WorkOutcome::failed);
    EXPECT_FALSE(model->busy());

    model->resumeSelected();
    // Checked before the event loop runs: the resume itself clears the error, although this second
    // run will fail as well.
    EXPECT_FALSE(model->error());
    // The runner double refers to this test's local variables, so its worker must end before they
    // go.
    ASSERT_TRUE(waitForWork(*model));
}

// The worker notes after each report how many message changes the model has made. A report that
// was only queued could return too early and leave the count behind.
TEST_F(JobControlTest, ReportsAreAppliedInOrderBeforeTheRunnerGoesOn) {
    startWith(0, 60);
    // Raised where the model signals and read on the worker, hence atomic.
    std::atomic<int> applied = 0;
    QObject::connect(model.get(), &TranscribeModel::messageChanged, [&] { ++applied; });
    std::vector<int> seen;  // written by the worker, read after it ended
    run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
              std::stop_token, std::shared_ptr<const MeasuredSource>) {
        for (int i = 1; i <= 5; ++i) {
            // Each report has a new text, so each one must change the message exactly once.
            receiver.lock()->applyJob(job, RunStatus::engine("報告" + std::to_string(i)));
            seen.push_back(applied.load());
        }
        return job;
    };
    std::vector<std::string> messages;
    QObject::connect(model.get(), &TranscribeModel::messageChanged,
                     [&] { messages.push_back(model->message()); });
    model->resumeSelected();
    ASSERT_TRUE(waitForWork(*model));
    // Starting at 1 also shows that the resume itself changed no message before the first report.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    // One entry more than the worker counted: the completion text is set after the run has
    // returned.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"報告1", "報告2", "報告3", "報告4", "報告5", "完了"}));
}

// Eight updates hold five different phases in a row, and the end of the run clears the last one:
// six signals.
TEST_F(JobControlTest, RepeatedPhasesPublishOnceAndDifferentOnesEachTime) {
    startWith(60, 60, /*wantsSpeakers=*/true);
    recordPhases();
    run = [](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> weak,
             std::stop_token, std::shared_ptr<const MeasuredSource>) {
        auto receiver = weak.lock();
        // Matching without a share, at 42 and at 42.5 are three different phases, though their
        // kind is the same.
        for (const SpeakerPhase& phase :
             {SpeakerPhase::preparing(), SpeakerPhase::preparing(), SpeakerPhase::matching(),
              SpeakerPhase::matching(), SpeakerPhase::matching(42.0), SpeakerPhase::matching(42.0),
              SpeakerPhase::matching(42.5), SpeakerPhase::finishing()}) {
            receiver->updateSpeakerPhase(phase);
            // Only the newest phase is handed on; a saved job waits for the owner, who
            // has then taken this phase too.
            receiver->applyJob(job, RunStatus::saved());
        }
        job.turns = std::vector<SpeakerTurn>{{0, 4, 1}};
        return job;
    };
    model->resumeSelected();
    ASSERT_TRUE(waitForWork(*model));
    EXPECT_EQ(phases,
              (std::vector<std::optional<SpeakerPhase>>{
                  SpeakerPhase::preparing(), SpeakerPhase::matching(), SpeakerPhase::matching(42.0),
                  SpeakerPhase::matching(42.5), SpeakerPhase::finishing(), std::nullopt}));
}

// The runner goes on reporting after the stop, as one that notices it late would. Nothing but the
// clearing of the phase may follow the one already shown.
TEST_F(JobControlTest, PhasesAfterACancelAreIgnored) {
    startWith(60, 60, /*wantsSpeakers=*/true);
    recordPhases();
    run = [](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver> weak,
             std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        weak.lock()->updateSpeakerPhase(SpeakerPhase::matching(10.0));
        // Holds the worker until the cancel, so the next two phases surely come after it.
        waitForStop(stop);
        weak.lock()->updateSpeakerPhase(SpeakerPhase::matching(20.0));
        weak.lock()->updateSpeakerPhase(SpeakerPhase::finishing());
        throw CancellationError();
    };
    WorkOutcome outcome = WorkOutcome::completed;
    QObject::connect(model.get(), &TranscribeModel::workFinished,
                     [&](WorkOutcome o) { outcome = o; });
    model->resumeSelected();
    // Cancelling earlier could drop the first phase as well, and the list expected below would
    // lose its 10.
    ASSERT_TRUE(waitUntil(*model, [&] { return model->speakerPhase().has_value(); }));
    model->cancelWork();
    EXPECT_EQ(model->message(), "中断しています…");
    // A cancel only asks: the model stays busy until the worker has really ended.
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(waitForWork(*model));
    EXPECT_EQ(phases, (std::vector<std::optional<SpeakerPhase>>{SpeakerPhase::matching(10.0),
                                                                std::nullopt}));
    // Stopped with its words saved to the end: only the speaker matching is done again.
    EXPECT_EQ(model->message(),
              "中断しました。文字起こしは保存済みです。再開すると話者の照合をやり直します。");
    EXPECT_FALSE(model->error());
    EXPECT_EQ(outcome, WorkOutcome::cancelled);
}

// What counts is how the run ends, not that a stop was asked for: a job returned normally is
// complete.
TEST_F(JobControlTest, AJobFinishedBeforeTheCancelIsNoticedCompletesNormally) {
    startWith(0, 60);
    run = [](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
             std::stop_token stop, std::shared_ptr<const MeasuredSource>) {
        // Returns only once the stop is requested, so the job is surely finished after the cancel
        // and not before it.
        waitForStop(stop);
        job.checkpoint = job.length;
        job.words.push_back({1, 2, "word"});
        return job;
    };
    model->resumeSelected();
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
    EXPECT_EQ(model->message(), "完了");
    EXPECT_FALSE(model->error());
}

TEST_F(JobControlTest, CancelWithoutWorkerOnlySetsTheText) {
    startWith(0, 60);
    model->cancelWork();
    // Nothing ran: the text is about no job and stays off the selected one.
    EXPECT_EQ(model->message(), "");
    // With no job selected, the text that belongs to none comes into view.
    model->setSelectedID(std::nullopt);
    EXPECT_EQ(model->message(), "中断しています…");
    EXPECT_FALSE(model->speakerPhase());
    EXPECT_FALSE(model->busy());
}

// Five reports, two rebuilds. New words alone change no rows; the checkpoint going from 0 to 300
// does, and so do the turns going from none to two. Two other turns in place of the first two do
// not.
TEST_F(JobControlTest, RowsAreRebuiltOnlyWhenTheCheckpointOrTheTurnCountChanges) {
    Job stored = startWith(0, 900, /*wantsSpeakers=*/true);
    // The model is started a second time on the job without its stored words, so that it begins
    // with no rows and every rebuild comes from the reports.
    stored.words.clear();
    JobStore::saveJob(stored, jobs);
    start();
    ASSERT_TRUE(model->lines().empty());
    std::vector<std::vector<TranscriptLine>> rebuilt;
    QObject::connect(model.get(), &TranscribeModel::linesChanged,
                     [&] { rebuilt.push_back(model->lines()); });
    std::vector<Job> reported;  // the worker's states, read after it ended
    run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> weak,
              std::stop_token, std::shared_ptr<const MeasuredSource>) {
        auto receiver = weak.lock();
        auto report = [&](const char* text) {
            // Copied before it is handed on, so the list keeps each state as reported, whatever
            // the job becomes later.
            reported.push_back(job);
            receiver->applyJob(job, RunStatus::engine(text));
        };
        job.words.push_back({1, 2, "first"});
        report("words only");
        job.checkpoint = 300;
        report("checkpoint");
        job.words.push_back({10, 11, "second"});
        report("words only again");
        // The first word, at 1 to 2 s, falls in the turn of speaker 7, and the second, at 10 to 11
        // s, in that of speaker 8.
        job.turns = std::vector<SpeakerTurn>{{0, 5, 7}, {5, 20, 8}};
        report("turns appear");
        // Both words would now belong to speaker 8, yet the count is still two, so the rows stay
        // as they were.
        job.turns = std::vector<SpeakerTurn>{{0, 20, 8}, {20, 30, 7}};
        report("same turn count");
        return job;
    };
    model->resumeSelected();
    ASSERT_TRUE(waitForWork(*model));
    ASSERT_EQ(reported.size(), 5u);
    // At the checkpoint: the one word, no speaker yet; when the turns appear: a row per
    // word (8 s apart), speakers numbered by their first turn (7 is 1, 8 is 2).
    EXPECT_EQ(rebuilt, (std::vector<std::vector<TranscriptLine>>{
                           {{0, 1, 2, std::nullopt, "first", 0, 1}},
                           {{0, 1, 2, 1, "first", 0, 1}, {1, 10, 11, 2, "second", 1, 1}}}));
    // Mirrored all the same, with how the run ended.
    Job last = reported[4];
    last.lastOutcome = RunOutcome::completed;
    // The library's job follows every report, including the ones that left the rows alone.
    EXPECT_EQ(model->library().front(), last);
}

}  // namespace
}  // namespace kotovane::testing
