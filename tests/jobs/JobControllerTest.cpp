// The job controller without a window: its queue, the results of its calls and the
// events tied to each request and job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "audio/AudioExtractor.h"
#include "core/Errors.h"
#include "jobs/Failure.h"
#include "jobs/JobController.h"
#include "jobs/OwnerQueue.h"
#include "runner/RunReports.h"
#include "runner/SourceFile.h"
#include "speech/SpeechEngines.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobLock.h"
#include "store/JobStore.h"
#include "support/TestSupport.h"

namespace kotovane {
namespace {

using namespace std::chrono_literals;

// Every event, as one line of text, in the order delivered.
class EventLog final : public JobEvents {
  public:
    // When set, each event that names a job checks that the controller's jobs() already
    // shows it: the job as passed, or no job of a removed id.
    const JobController* owner = nullptr;
    std::vector<std::string> stale;  // the events that came before the change
    std::vector<std::string> lines;
    std::vector<WorkEnd> ends;
    std::map<Ticket, Uuid> createdJobs;

    void started(const WorkStart& start) override {
        lines.push_back("started " + std::to_string(start.ticket) + (start.job ? " job" : ""));
    }
    void created(Ticket ticket, const Job& job) override {
        if (owner && (owner->jobs().empty() || !(owner->jobs().front() == job)))
            stale.push_back("created");
        createdJobs[ticket] = job.id;
        lines.push_back("created " + std::to_string(ticket) + " " +
                        pathFromFileURL(job.source)->filename().string());
    }
    void changed(const Job& job, const JobChange& change) override {
        if (owner && (!owner->find(job.id) || !(*owner->find(job.id) == job)))
            stale.push_back("changed");
        if (!change.altered) {
            lines.push_back("saved unaltered");
            return;
        }
        switch (change.cause) {
            case JobChangeCause::window:
                lines.push_back("changed " + change.status);
                break;
            case JobChangeCause::ended:
                lines.push_back("ended");
                break;
            case JobChangeCause::edited:
                lines.push_back("edited");
                break;
            case JobChangeCause::renamed:
                lines.push_back("renamed");
                break;
            case JobChangeCause::reread:
                lines.push_back("reread " + pathFromFileURL(job.source)->filename().string());
                break;
        }
    }
    void removed(const Uuid& id, std::size_t index) override {
        if (owner && owner->find(id)) stale.push_back("removed");
        lines.push_back("removed " + std::to_string(index));
    }
    void added(const Job& job, std::size_t index) override {
        if (owner && !(owner->jobs().at(index) == job)) stale.push_back("added");
        lines.push_back("added " + std::to_string(index) + " " +
                        pathFromFileURL(job.source)->filename().string());
    }
    void reloaded() override { lines.push_back("reloaded"); }
    void progressed(const Job&, const RunProgress& progress) override {
        lines.push_back("progressed " + std::to_string(static_cast<int>(progress.recognized)) +
                        " " + progress.status);
    }
    void phaseChanged(const Job&, const SpeakerPhase& phase) override {
        lines.push_back("phase " + std::to_string(static_cast<int>(phase.percent.value_or(-1))));
    }
    void finished(const WorkEnd& end) override {
        ends.push_back(end);
        lines.push_back("finished " + std::to_string(end.ticket) + " " + end.message);
    }
};

using test::waitForStop;

// A run that blocks until it is stopped and then ends as cancelled.
Job runUntilStopped(Job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                    std::stop_token stop, std::shared_ptr<const MeasuredSource>) {
    waitForStop(stop);
    throw CancellationError();
}

class JobControllerTest : public ::testing::Test {
  protected:
    JobController& start() {
        JobController::Dependencies dependencies;
        dependencies.jobsDirectory = jobs;
        dependencies.run = [this](Job job, const std::filesystem::path& root,
                                  std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
                                  std::shared_ptr<const MeasuredSource> measured) {
            const int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            struct Leave {
                std::atomic<int>& running;
                ~Leave() { --running; }
            } leave{running};
            return run(std::move(job), root, std::move(receiver), std::move(stop),
                       std::move(measured));
        };
        dependencies.probe = [](const std::filesystem::path&, std::stop_token) { return 60.0; };
        dependencies.locateScript = [] { return std::optional<std::filesystem::path>(); };
        controller = std::make_unique<JobController>(std::move(dependencies), queue.poster(), log);
        log.owner = controller.get();
        return *controller;
    }

    // Runs the owner queue until the controller is idle, or fails after 20 s.
    void drain() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (controller->busy()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "work did not end";
            queue.runFor(100ms);
        }
    }

    std::string source(const std::string& name) {
        test::writeFile(folder.path() / name, "not really media");
        return fileURLFromPath(folder.path() / name);
    }

    Job storeJob(const std::string& name, double checkpoint, double length) {
        Job job;
        job.id = Uuid::random();
        job.source = source(name);
        job.length = length;
        job.language = "ja-JP";
        job.checkpoint = checkpoint;
        JobStore::saveJob(job, jobs);
        return job;
    }

    // A run that only notes that it was called.
    static JobController::RunFunction notingThatItRan(bool& ran) {
        return [&ran](Job given, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                      std::stop_token, std::shared_ptr<const MeasuredSource>) {
            ran = true;
            return given;
        };
    }

    test::TempDir folder;
    std::filesystem::path jobs = [this] {
        std::filesystem::create_directories(folder.path() / "Jobs");
        return folder.path() / "Jobs";
    }();
    JobController::RunFunction run = [](Job job, const std::filesystem::path&,
                                        std::weak_ptr<RunReceiver> receiver, std::stop_token,
                                        std::shared_ptr<const MeasuredSource>) {
        job.checkpoint = job.length;
        if (auto r = receiver.lock()) r->applyJob(job, RunStatus::engine("保存"));
        job.words.push_back({0.5, 1.0, "hello"});
        return job;
    };
    std::atomic<int> running = 0, maxRunning = 0;
    EventLog log;
    // Declared before the controller, which posts into it.
    OwnerQueue queue;
    std::unique_ptr<JobController> controller;
};

TEST_F(JobControllerTest, OpeningsQueueAndRunOneAtATimeInOrder) {
    auto& jobsController = start();
    std::vector<Ticket> tickets;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        auto opened = jobsController.open(source(name), {});
        ASSERT_TRUE(opened) << opened.error;
        tickets.push_back(*opened.value);
    }
    EXPECT_EQ(tickets, (std::vector<Ticket>{1, 2, 3}));
    EXPECT_EQ(jobsController.queued(), 2u);  // the first one runs already
    drain();
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "started 1", "created 1 a.mp3", "changed 保存", "ended", "finished 1 完了",
                  "started 2", "created 2 b.mp3", "changed 保存", "ended", "finished 2 完了",
                  "started 3", "created 3 c.mp3", "changed 保存", "ended", "finished 3 完了"}));
    // Each end names its own job; each was recorded in the store before it ran (the
    // runner double saves nothing more), and the library holds the finished ones.
    ASSERT_EQ(log.ends.size(), 3u);
    for (const WorkEnd& end : log.ends) EXPECT_EQ(end.job, log.createdJobs.at(end.ticket));
    EXPECT_EQ(JobStore::loadJobs(jobs).size(), 3u);
    for (const Job& job : jobsController.jobs()) EXPECT_TRUE(job.isFinished());
    EXPECT_EQ(jobsController.jobs().front().id, log.createdJobs.at(3));
}

TEST_F(JobControllerTest, AFailureEndsItsOwnRequestOnlyAndNamesItsJob) {
    run = [](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
             std::shared_ptr<const MeasuredSource>) -> Job {
        if (job.source.ends_with("bad.mp3")) throw TranscribeError("読めません");
        job.checkpoint = job.length;
        return job;
    };
    auto& jobsController = start();
    jobsController.open(source("bad.mp3"), {});
    jobsController.open(source("note.txt"), {});  // refused by its checks: no job
    jobsController.open(source("good.mp3"), {});
    drain();
    ASSERT_EQ(log.ends.size(), 3u);
    EXPECT_EQ(log.ends[0].outcome, WorkOutcome::failed);
    EXPECT_EQ(log.ends[0].job, log.createdJobs.at(1));
    EXPECT_EQ(log.ends[0].message, "処理が止まりました。");
    EXPECT_EQ(log.ends[0].error, "読めません");
    EXPECT_EQ(log.ends[1].outcome, WorkOutcome::failed);
    EXPECT_FALSE(log.ends[1].job);
    EXPECT_EQ(log.ends[1].error,
              "対応形式のローカルファイルを選んでください：MP3・M4A・WAV・MP4・MOV");
    EXPECT_EQ(log.ends[2].outcome, WorkOutcome::completed);
    EXPECT_EQ(log.ends[2].message, "完了・発話を検出しませんでした。");
    // The failed job had nothing saved: it is not kept, only the good one is; its
    // removal is announced before its end.
    EXPECT_TRUE(log.ends[0].discarded);
    const auto end1 =
        std::find(log.lines.begin(), log.lines.end(), "finished 1 処理が止まりました。");
    ASSERT_NE(end1, log.lines.begin());
    EXPECT_EQ(*(end1 - 1), "removed 0");
    EXPECT_FALSE(log.ends[2].discarded);
    ASSERT_EQ(jobsController.jobs().size(), 1u);
    EXPECT_EQ(jobsController.jobs().front().id, log.createdJobs.at(3));
}

TEST_F(JobControllerTest, CancelAllDropsTheWaitingRequestsAndStopsTheRunningOne) {
    run = runUntilStopped;
    auto& jobsController = start();
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) jobsController.open(source(name), {});
    // Let the first one record its job and start running.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (jobsController.jobs().empty() && std::chrono::steady_clock::now() < deadline)
        queue.runFor(100ms);
    ASSERT_EQ(jobsController.jobs().size(), 1u);
    jobsController.cancelAll();
    EXPECT_EQ(jobsController.queued(), 0u);
    drain();
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].outcome, WorkOutcome::cancelled);
    EXPECT_EQ(log.ends[0].message,
              "中断しました。まだ保存された部分はありません。再開すると最初から文字起こしします。");
    EXPECT_EQ(JobStore::loadJobs(jobs).size(), 1u);
}

TEST_F(JobControllerTest, CallsOnAJobReturnTheirResultOrRefusal) {
    const Job finished = storeJob("done.mp3", 60, 60);
    const Job unfinished = storeJob("half.mp3", 30, 60);
    run = runUntilStopped;
    auto& jobsController = start();
    const Uuid unknown = Uuid::random();

    EXPECT_EQ(jobsController.resume(unknown).error, "作業が見つかりません。");
    EXPECT_EQ(jobsController.resume(finished.id).error, "この作業はすでに完了しています。");
    EXPECT_EQ(jobsController.remove(unknown).error, "作業が見つかりません。");
    ASSERT_TRUE(jobsController.resume(unfinished.id));
    // A job that runs refuses a second run, renaming and deleting.
    EXPECT_EQ(jobsController.resume(unfinished.id).error, "処理中の作業は変更できません。");
    EXPECT_EQ(jobsController.remove(unfinished.id).error, "処理中の作業は変更できません。");
    EXPECT_EQ(jobsController.renameSpeaker(unfinished.id, 1, "A").error,
              "処理中の作業は変更できません。");

    // The others answer with what they did, and the store agrees.
    auto renamed = jobsController.renameSpeaker(finished.id, 2, "\u3000 山田\n");
    ASSERT_TRUE(renamed) << renamed.error;
    EXPECT_EQ(renamed.value->names.at(2), "山田");
    auto removed = jobsController.remove(finished.id);
    ASSERT_TRUE(removed) << removed.error;
    EXPECT_EQ(*removed.value, finished.id);
    EXPECT_EQ(jobsController.find(finished.id), nullptr);
    const auto stored = JobStore::loadJobs(jobs);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().id, unfinished.id);

    jobsController.cancel();
    drain();
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].job, unfinished.id);
    EXPECT_EQ(log.ends[0].outcome, WorkOutcome::cancelled);
}

TEST_F(JobControllerTest, CorrectionsAreSavedRevertedAndRefusedWhileTheJobRuns) {
    Job finished = storeJob("done.mp3", 60, 60);
    finished.words = {{1, 2, "誤り。"}};
    JobStore::saveJob(finished, jobs);
    const Job unfinished = storeJob("half.mp3", 30, 60);
    run = runUntilStopped;
    auto& jobsController = start();
    const TranscriptEdit::WordsEdit edit{0, {{1, 2, "誤り。"}}, {{1, 2, "正解。"}}};

    ASSERT_TRUE(jobsController.resume(unfinished.id));
    EXPECT_EQ(jobsController.refusalToEdit(unfinished.id), "処理中の作業は変更できません。");
    EXPECT_EQ(jobsController.editWords(unfinished.id, edit).error,
              "処理中の作業は変更できません。");
    EXPECT_EQ(jobsController.editWords(Uuid::random(), edit).error, "作業が見つかりません。");

    // Saved, so that a new load sees it; an edit no longer in place is refused.
    ASSERT_TRUE(jobsController.editWords(finished.id, edit));
    const auto loaded = [&] {
        for (const Job& job : JobStore::loadJobs(jobs)) {
            if (job.id == finished.id) return job.words;
        }
        return std::vector<Word>{};
    };
    EXPECT_EQ(loaded(), edit.after);
    EXPECT_EQ(jobsController.editWords(finished.id, edit).error,
              "文字起こしが変わったため、この修正は元に戻せません。");
    ASSERT_TRUE(jobsController.editWords(finished.id, edit, true));
    EXPECT_EQ(loaded(), edit.before);
    EXPECT_EQ(jobsController.find(finished.id)->words, edit.before);

    jobsController.cancel();
    drain();
}

// Every change the controller makes to its jobs is announced, after the change, with
// the job as it now holds it (or the id and place of one that left).
TEST_F(JobControllerTest, EveryChangeOfTheLibraryIsAnnouncedOnce) {
    const auto stored = [&](const char* name, Date created) {
        Job job = storeJob(name, 60, 60);
        job.created = created;
        job.words = {{1, 2, "誤り。"}};
        JobStore::saveJob(job, jobs);
        return job;
    };
    const Job first = stored("first.mp3", 300), second = stored("second.mp3", 200),
              third = stored("third.mp3", 100);
    auto& jobsController = start();
    ASSERT_EQ(jobsController.jobs().size(), 3u);
    ASSERT_EQ(jobsController.jobs()[1].id, second.id);

    ASSERT_TRUE(jobsController.renameSpeaker(second.id, 1, "山田"));
    ASSERT_TRUE(jobsController.renameSpeaker(second.id, 1, "山田"));  // the same name again
    const TranscriptEdit::WordsEdit edit{0, {{1, 2, "誤り。"}}, {{1, 2, "正解。"}}};
    ASSERT_TRUE(jobsController.editWords(first.id, edit));
    ASSERT_TRUE(jobsController.remove(second.id));
    // Deleted by another process: found out by the next change, and dropped.
    std::filesystem::remove(jobs / third.fileName());
    EXPECT_FALSE(jobsController.renameSpeaker(third.id, 1, "田中"));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"renamed", "saved unaltered", "edited",
                                                   "removed 1", "removed 1"}));
    EXPECT_TRUE(log.stale.empty()) << log.stale.front();
    ASSERT_EQ(jobsController.jobs().size(), 1u);
    EXPECT_EQ(jobsController.jobs().front().words.front().text, "正解。");

    // Another process adds a job: a reload announces it in its place, a reload with
    // nothing new announces nothing.
    log.lines.clear();
    const Job elsewhere = storeJob("elsewhere.mp3", 60, 60);  // the oldest
    EXPECT_TRUE(jobsController.reloadJobs());
    EXPECT_FALSE(jobsController.reloadJobs());
    EXPECT_EQ(log.lines, std::vector<std::string>{"added 1 elsewhere.mp3"});
    // It deletes one, changes one and adds one: each is announced on its own, the
    // places counted in jobs() as it is at each.
    log.lines.clear();
    std::filesystem::remove(jobs / elsewhere.fileName());
    Job renamed = jobsController.jobs().front();
    renamed.names[1] = "司会";
    JobStore::saveJob(renamed, jobs);
    stored("newer.mp3", 400);
    EXPECT_TRUE(jobsController.reloadJobs());
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"removed 1", "added 0 newer.mp3", "reread first.mp3"}));
    EXPECT_EQ(jobsController.jobs().at(1).names, renamed.names);
    // Jobs that change places are read in at once.
    log.lines.clear();
    renamed.created = 500;
    JobStore::saveJob(renamed, jobs);
    EXPECT_TRUE(jobsController.reloadJobs());
    EXPECT_EQ(log.lines, std::vector<std::string>{"reloaded"});
    EXPECT_TRUE(log.stale.empty()) << log.stale.front();
    ASSERT_EQ(jobsController.jobs().size(), 2u);
    EXPECT_EQ(jobsController.jobs().front().id, renamed.id);
}

// An opening measures its source once: the run of the new job gets the file as the
// check opened it, with the length a known recording has; a resumption's run gets
// nothing and measures the source itself.
TEST_F(JobControllerTest, AnOpeningHandsItsMeasuredSourceToTheRun) {
    const auto tone = folder.path() / "tone.wav";
    ASSERT_TRUE(test::makeTone(tone, 2, 440, "-ar 16000 -ac 1 -c:a pcm_s16le"));
    const Job unfinished = storeJob("half.mp3", 30, 60);
    std::vector<std::shared_ptr<const MeasuredSource>> given;  // read after the work ended
    JobController::Dependencies dependencies;
    dependencies.jobsDirectory = jobs;
    dependencies.locateScript = [] { return std::optional<std::filesystem::path>(); };
    dependencies.run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                           std::stop_token, std::shared_ptr<const MeasuredSource> measured) {
        given.push_back(measured);
        return job;
    };
    // The real probe: nothing else in the test opens the file.
    controller = std::make_unique<JobController>(std::move(dependencies), queue.poster(), log);
    ASSERT_TRUE(controller->open(fileURLFromPath(tone), {}));
    ASSERT_TRUE(controller->resume(unfinished.id));
    drain();
    ASSERT_EQ(given.size(), 2u);
    ASSERT_TRUE(given[0]);
    EXPECT_EQ(given[0]->path, tone);
    ASSERT_TRUE(given[0]->probe);
    EXPECT_NEAR(given[0]->probe->duration, 2.0, 0.01);
    EXPECT_NEAR(controller->jobs().front().length, given[0]->probe->duration, 1e-9);
    EXPECT_FALSE(given[1]);
}

// Another process saved the job after this one loaded it: every change applies to what
// is on disk now, and a job deleted meanwhile is not brought back.
TEST_F(JobControllerTest, ChangesApplyToTheJobAsAnotherProcessSavedIt) {
    Job job = storeJob("talk.mp3", 600, 900);
    job.words = {{1, 2, "前半。"}};
    JobStore::saveJob(job, jobs);
    Job run900 = storeJob("run.mp3", 300, 900);
    std::optional<Job> ranWith;
    run = [&](Job given, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
              std::shared_ptr<const MeasuredSource>) {
        ranWith = given;
        return given;
    };
    auto& jobsController = start();

    // Meanwhile another process runs the last window and names a speaker of the other.
    Job later = job;
    later.checkpoint = 900;
    later.words.push_back({700, 701, "後半。"});
    JobStore::saveJob(later, jobs);
    Job renamedElsewhere = run900;
    renamedElsewhere.names[1] = "司会";
    JobStore::saveJob(renamedElsewhere, jobs);

    auto renamed = jobsController.renameSpeaker(job.id, 1, "山田");
    ASSERT_TRUE(renamed) << renamed.error;
    const auto onDisk = [&](const Uuid& id) {
        return decodeJob(test::readFile(jobs / (id.string() + ".json")));
    };
    ASSERT_TRUE(onDisk(job.id));
    EXPECT_EQ(onDisk(job.id)->checkpoint, 900);
    EXPECT_EQ(onDisk(job.id)->words, later.words);
    EXPECT_EQ(onDisk(job.id)->names.at(1), "山田");
    EXPECT_EQ(jobsController.find(job.id)->checkpoint, 900);

    // A correction made for the words this process showed no longer fits those on disk.
    Job corrected = later;
    corrected.words = {{1, 2, "訂正。"}, {700, 701, "後半。"}};
    JobStore::saveJob(corrected, jobs);
    const TranscriptEdit::WordsEdit edit{1, {{700, 701, "後半。"}}, {{700, 701, "終盤。"}}};
    ASSERT_TRUE(jobsController.editWords(job.id, edit));
    EXPECT_EQ(onDisk(job.id)->words.front().text, "訂正。");
    EXPECT_EQ(onDisk(job.id)->words.back().text, "終盤。");

    // A resumption runs the job as it is on disk when it starts.
    ASSERT_TRUE(jobsController.resume(run900.id));
    drain();
    ASSERT_TRUE(ranWith);
    EXPECT_EQ(ranWith->names.at(1), "司会");

    // Deleted by another process: the change is refused and the file stays gone.
    std::filesystem::remove(jobs / job.fileName());
    EXPECT_EQ(jobsController.renameSpeaker(job.id, 2, "田中").error,
              "この作業は削除されています。");
    EXPECT_FALSE(std::filesystem::exists(jobs / job.fileName()));
    EXPECT_EQ(jobsController.find(job.id), nullptr);
}

// A jobs folder that cannot be written fails a run before it recognises anything: no
// window's work would be saved.
TEST_F(JobControllerTest, ARunInAFolderThatCannotBeWrittenFailsAtOnce) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
    const Job job = storeJob("talk.mp3", 0, 900);
    bool ran = false;
    run = notingThatItRan(ran);
    auto& jobsController = start();
    std::filesystem::permissions(
        jobs, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ASSERT_TRUE(jobsController.resume(job.id));
    drain();
    std::filesystem::permissions(jobs, std::filesystem::perms::owner_all);
    EXPECT_FALSE(ran);
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].outcome, WorkOutcome::failed);
    EXPECT_NE(log.ends[0].error.value_or("").find(jobs.string()), std::string::npos)
        << log.ends[0].error.value_or("");
}

// A job another process runs is refused at its start: the run fails with that refusal,
// and neither its file nor the library notes an end of a run that never began.
TEST_F(JobControllerTest, AJobAnotherProcessHoldsIsRefusedAndNothingIsNoted) {
    const Job held = storeJob("talk.mp3", 300, 900);
    const std::string before = test::readFile(jobs / held.fileName());
    bool ran = false;
    run = notingThatItRan(ran);
    auto& jobsController = start();
    {
        const JobLock other(jobs, held.id);
        ASSERT_TRUE(jobsController.resume(held.id));
        drain();
    }
    EXPECT_FALSE(ran);
    ASSERT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(log.ends[0].outcome, WorkOutcome::failed);
    EXPECT_EQ(log.ends[0].error, kJobInUseMessage);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"started 1 job", "finished 1 処理が止まりました。"}));
    EXPECT_EQ(jobsController.find(held.id)->lastOutcome, std::nullopt);
    EXPECT_EQ(test::readFile(jobs / held.fileName()), before);
}

// Names end up in subtitles and in the terminal: a line break or a control character in
// one would forge cues there.
TEST_F(JobControllerTest, ASpeakerNameWithControlCharactersIsRefused) {
    const Job job = storeJob("talk.mp3", 60, 60);
    auto& jobsController = start();
    for (const std::string& name : {std::string("A\n\n99\n00:00:00,000 --> 10:00:00,000"),
                                    std::string("A\0B", 3), std::string("\x1b[31mA")}) {
        EXPECT_EQ(jobsController.renameSpeaker(job.id, 1, name).error,
                  "話者名に改行や制御文字は使えません。");
    }
    EXPECT_TRUE(JobStore::loadJobs(jobs).front().names.empty());
}

TEST_F(JobControllerTest, ProgressAndPhasesNeverWaitForTheOwnerWhileSavedWindowsDo) {
    std::promise<void> progressReported;
    std::vector<std::string> seenWhenSaved;
    run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
              std::stop_token, std::shared_ptr<const MeasuredSource>) -> Job {
        auto r = receiver.lock();
        // Nobody runs the owner queue yet: each of these returns at once.
        for (int second = 1; second <= 200; ++second) {
            r->updateProgress({double(second), 1, RunStatus::recognizing(0, 300)});
            r->updateSpeakerPhase(SpeakerPhase::matching(second / 2.0));
        }
        progressReported.set_value();
        job.checkpoint = job.length;
        // This one returns once the owner has seen the saved job.
        r->applyJob(job, RunStatus::saved());
        seenWhenSaved = log.lines;
        r->updateProgress({60, 1, RunStatus::recognizing(300, 600, 2)});
        job.words.push_back({0.5, 1.0, "hello"});
        return job;
    };
    const Job unfinished = storeJob("half.mp3", 30, 60);
    auto& jobsController = start();
    ASSERT_TRUE(jobsController.resume(unfinished.id));
    ASSERT_EQ(progressReported.get_future().wait_for(20s), std::future_status::ready)
        << "a progress report or a phase waited for the owner thread";
    drain();
    // Of the reports of each kind that came while the owner was away only the newest is
    // shown, and it is shown before the save that followed it.
    // The runner's status values reach the events in words.
    const std::string first = "progressed 200 00:00:00 〜 00:05:00 を文字起こし中";
    EXPECT_EQ(seenWhenSaved, (std::vector<std::string>{"started 1 job", first, "phase 100",
                                                       "changed 途中結果を保存済み"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "started 1 job", first, "phase 100", "changed 途中結果を保存済み",
                             "progressed 60 2 区間を同時に文字起こし中（00:05:00 〜 00:10:00）",
                             "ended", "finished 1 完了"}));
}

TEST_F(JobControllerTest, DestroyingItWhileAReportWaitsEndsTheWorkWithoutEvents) {
    std::atomic<bool> reported = false;
    run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
              std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        // Nobody runs the owner queue: this report waits until the controller goes.
        if (auto r = receiver.lock()) r->applyJob(job, RunStatus::engine("保存"));
        reported = true;
        throwIfCancelled(stop);
        return job;
    };
    const Job unfinished = storeJob("half.mp3", 30, 60);
    auto& jobsController = start();
    ASSERT_TRUE(jobsController.resume(unfinished.id));
    std::this_thread::sleep_for(50ms);
    controller.reset();
    EXPECT_TRUE(reported);
    queue.runPending();  // what was posted before the end is dropped
    EXPECT_EQ(log.lines, (std::vector<std::string>{"started 1 job"}));
}

// The speech layer says what is missing; the failure the user reads adds how to get it.
TEST(FailureText, AMissingWhisperProgramComesWithHowToGetIt) {
    const auto text = [](EngineGap::Kind kind) {
        return describeFailure(std::make_exception_ptr(EngineMissingError(
            kind, "whisper.cpp が見つかりません（PATH に whisper-cli がありません）。")));
    };
    EXPECT_EQ(text(EngineGap::Kind::noWhisperProgram),
              "whisper.cpp が見つかりません（PATH に whisper-cli がありません）。"
              "Kotovane を whisper.cpp ごと作り直すか（README の「Japanese」）、KOTOVANE_WHISPER "
              "で whisper-cli の場所を指定してください。");
    EXPECT_EQ(text(EngineGap::Kind::other),
              "whisper.cpp が見つかりません（PATH に whisper-cli がありません）。");
}

}  // namespace
}  // namespace kotovane
