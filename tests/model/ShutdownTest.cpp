// Destroying the model or shutting it down while a job runs.
#include <atomic>

#include "ModelFixture.h"
#include "core/Errors.h"
#include "runner/RunReports.h"
#include "transcript/Clock.h"

namespace kotovane::testing {
namespace {

// A runner that saves a window and reports it, again and again, until it is stopped:
// the worker is nearly always waiting for the main thread.
class ShutdownTest : public ModelTest {
  protected:
    void SetUp() override {
        ModelTest::SetUp();
        run = [this](Job job, const std::filesystem::path& root, std::weak_ptr<RunReceiver> weak,
                     std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
            for (int window = 1; window < 100000; ++window) {
                throwIfCancelled(stop);
                job.checkpoint = window * 300.0;
                JobStore::saveJob(job, root);
                saved = job.checkpoint;
                if (auto receiver = weak.lock()) receiver->applyJob(job, RunStatus::saved());
            }
            return job;
        };
    }

    std::atomic<double> saved = 0;
};

TEST_F(ShutdownTest, DestroyingTheModelDuringARunCancelsItWithoutHanging) {
    const Job job = storeJob("long.m4a", 100, 0, 1e9);
    start();
    model->resumeSelected();
    ASSERT_TRUE(waitUntil(*model, [&] { return model->library().front().checkpoint >= 900; }));

    {
        Watchdog watchdog(std::chrono::seconds(30), "destroying the model during a run");
        model.reset();  // the pending report is dropped and the worker joined
    }
    const auto stored = JobStore::loadJobs(jobs);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().checkpoint, saved.load());  // the last saved window is kept
    EXPECT_GE(saved.load(), 900);
}

TEST_F(ShutdownTest, ShutdownEndsTheWorkAndLeavesTheModelIdle) {
    storeJob("long.m4a", 100, 0, 1e9);
    start();
    std::optional<WorkOutcome> outcome;
    QObject::connect(model.get(), &TranscribeModel::workFinished,
                     [&](WorkOutcome o) { outcome = o; });
    model->resumeSelected();
    ASSERT_TRUE(waitUntil(*model, [&] { return model->library().front().checkpoint >= 600; }));
    {
        Watchdog watchdog(std::chrono::seconds(30), "shutting down during a run");
        model->shutdown();
    }
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->hasWorker());
    EXPECT_FALSE(model->speakerPhase());
    // Told from the job file: the windows saved after the last one the model was shown
    // count, and the file notes how the run ended, as a stop does.
    const Job stored = JobStore::loadJobs(jobs).front();
    EXPECT_EQ(stored.checkpoint, saved.load());
    EXPECT_EQ(model->message(), cancelledSavedTo(clockString(saved.load())));
    EXPECT_EQ(outcome, WorkOutcome::cancelled);
    EXPECT_EQ(stored.lastOutcome, WorkOutcome::cancelled);

    // Reports that were posted before the shutdown never arrive.
    const double shown = model->library().front().checkpoint;
    QCoreApplication::processEvents();
    EXPECT_EQ(model->library().front().checkpoint, shown);
    model->shutdown();  // idempotent
}

TEST_F(ShutdownTest, DestroyingTheModelWhileAFileIsCheckedRecordsNothing) {
    start();
    model->openFile(fileURLFromPath(makeSource("talk.mp3")));
    // The main thread never gets back to the event loop, so the step that records the
    // job cannot run before the model is gone.
    model.reset();
    EXPECT_TRUE(jobFiles().empty());
}

}  // namespace
}  // namespace kotovane::testing
