// One run of a job as the controller and a batch both run it: how each end is told,
// noted in the job's file and, for a new job that came to nothing, cleaned away.
#include "jobs/JobRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

#include "core/Errors.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobLock.h"
#include "store/JobStore.h"
#include "support/TestSupport.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

class JobRunTest : public ::testing::Test {
  protected:
    Job job(double checkpoint, double length) {
        Job made;
        made.id = Uuid::random();
        made.source = fileURLFromPath(dir.path() / "talk.mp3");
        made.language = "ja-JP";
        made.length = length;
        made.checkpoint = checkpoint;
        return made;
    }
    std::optional<Job> onDisk(const Uuid& id) {
        const fs::path file = jobs / (id.string() + ".json");
        if (!fs::exists(file)) return std::nullopt;
        return decodeJob(test::readFile(file));
    }

    test::TempDir dir;
    fs::path jobs = [this] {
        fs::create_directories(dir.path() / "Jobs");
        return dir.path() / "Jobs";
    }();
};

// Every end, of a job stored before and of one made for the run: the outcome and its
// words, the note in the file, and whether the job is kept. The previous run's note
// (here a stop, as `transcribe` leaves it) never outlives a run that ends otherwise.
TEST_F(JobRunTest, EveryEndIsToldAndNotedAlikeAndAFailedNewJobLeavesNothing) {
    // What the work does with the job it is given, once it has saved its first window
    // (or, with nothing saved, at once).
    enum class Work { finishWithWords, finishSilent, fail, stopAndFail, fail0 };
    struct Case {
        const char* name;
        bool fresh;
        Work work;
        RunOutcome outcome;
        std::string message;
        std::optional<std::string> error;
        bool kept;
    };
    const std::string stopped =
        "中断しました。保存済みの位置から再開できます。（00:05:00 まで保存済み）";
    const Case cases[] = {
        {"finished", false, Work::finishWithWords, RunOutcome::completed, "完了", {}, true},
        {"finished without speech",
         false,
         Work::finishSilent,
         RunOutcome::completed,
         "完了・発話を検出しませんでした。",
         {},
         true},
        {"failed after a saved window", false, Work::fail, RunOutcome::failed,
         "処理が止まりました。", "読めません", true},
        {"a failure after a stop counts as the stop",
         false,
         Work::stopAndFail,
         RunOutcome::cancelled,
         stopped,
         {},
         true},
        {"new, failed after a saved window", true, Work::fail, RunOutcome::failed,
         "処理が止まりました。", "読めません", true},
        {"new, failed with nothing saved", true, Work::fail0, RunOutcome::failed,
         "処理が止まりました。", "読めません", false},
        {"stored, failed with nothing saved", false, Work::fail0, RunOutcome::failed,
         "処理が止まりました。", "読めません", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job before = job(0, 600);
        before.lastOutcome = RunOutcome::cancelled;
        if (!c.fresh) JobStore::saveJob(before, jobs);
        std::optional<Uuid> announced;
        std::optional<JobRun> run;
        if (c.fresh) {
            run.emplace(jobs, before, [&](const Job& made) { announced = made.id; });
            EXPECT_EQ(announced, before.id);
        } else {
            run.emplace(jobs, before.id);
        }
        std::stop_source stop;
        const RunEnd end = run->run(
            [&](Job given) -> Job {
                // The previous run's note is gone from what the work gets.
                EXPECT_EQ(given.lastOutcome, std::nullopt);
                if (c.work == Work::fail0) throw TranscribeError("読めません");
                given.checkpoint = 300;
                if (c.work != Work::finishSilent) given.words = {{1, 2, "一"}};
                JobStore::saveJob(given, jobs);
                if (c.work == Work::stopAndFail) {
                    stop.request_stop();
                    throw PlatformError("途中で切れました");
                }
                if (c.work == Work::fail) throw TranscribeError("読めません");
                given.checkpoint = 600;
                JobStore::saveJob(given, jobs);
                return given;
            },
            stop.get_token());
        EXPECT_EQ(end.outcome, c.outcome);
        EXPECT_EQ(end.message, c.message);
        EXPECT_EQ(end.error, c.error);
        EXPECT_EQ(end.discarded, !c.kept);
        const std::optional<Job> file = onDisk(before.id);
        ASSERT_EQ(file.has_value(), c.kept);
        ASSERT_EQ(end.job.has_value(), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(file->lastOutcome, c.outcome);
        EXPECT_EQ(file->lastError, c.error);
        EXPECT_EQ(*end.job, *file);
    }
}

// A run begins only on a job that is there to run and that no one else holds; a new job
// its caller refuses is taken away again.
TEST_F(JobRunTest, ARunBeginsOnlyOnAJobThatIsThereAndFree) {
    const Job stored = job(300, 600);
    JobStore::saveJob(stored, jobs);
    {
        const JobLock other(jobs, stored.id);  // another owner: another batch, a window
        EXPECT_THROW(JobRun(jobs, stored.id), JobInUseError);
    }
    EXPECT_EQ(JobRun(jobs, stored.id).job(), stored);

    const Job gone = job(0, 600);
    EXPECT_THROW(JobRun(jobs, gone.id), JobStore::JobDeletedError);
    EXPECT_FALSE(onDisk(gone.id));

    const Job refused = job(0, 600);
    EXPECT_THROW(JobRun(jobs, refused, [](const Job&) { throw CancellationError(); }),
                 CancellationError);
    EXPECT_FALSE(onDisk(refused.id));
    EXPECT_FALSE(fs::exists(JobLock::pathFor(jobs, refused.id)));
}

// A run that never began is told as the run's end would be, and notes nothing.
TEST(UnstartedEnd, IsTheStopOrTheFailure) {
    const auto failure = std::make_exception_ptr(TranscribeError("対応形式ではありません"));
    const RunEnd failed = unstartedEnd(failure, false);
    EXPECT_EQ(failed.outcome, RunOutcome::failed);
    EXPECT_EQ(failed.message, "処理が止まりました。");
    EXPECT_EQ(failed.error, "対応形式ではありません");
    EXPECT_FALSE(failed.job);
    for (const RunEnd& stopped :
         {unstartedEnd(failure, true),
          unstartedEnd(std::make_exception_ptr(CancellationError()), false)}) {
        EXPECT_EQ(stopped.outcome, RunOutcome::cancelled);
        EXPECT_EQ(stopped.message, "中断しました。保存済みの位置から再開できます。");
        EXPECT_EQ(stopped.error, std::nullopt);
    }
}

}  // namespace
}  // namespace kotovane
