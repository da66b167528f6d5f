// The saved-progress texts of library rows and the job header, the progress bar, the
// stop and resume buttons, the status line and the speaker phase view.
#include <atomic>
#include <thread>

#include "UiFixture.h"
#include "runner/RunReports.h"
#include "ui/Content.h"
#include "ui/MainWindow.h"
#include "ui/ProgressViews.h"
#include "ui/Style.h"

namespace kotovane::testing {
namespace {

// One stored job and what the window must show for it. The first five fields describe the job, the
// rest the expected texts, bar and resume button.
struct SavedCase {
    const char* name;
    // Both in seconds: 1234.5 of 3600 is 34.29%, shown as 34%, and the time reads 00:20:34 because
    // the half second is dropped.
    double checkpoint, length;
    // `turns` only says whether the job has a list of speaker turns at all; the list itself is
    // left empty.
    bool wantsSpeakers, turns;
    const char* rowText;
    const char* savedTime;
    // From 0 to 1 and not rounded to whole percent, unlike the row text.
    double barFraction;
    bool resume;
};

class SavedCases : public UiTest, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavedCases, ShowTheSavedProgress) {
    const SavedCase& c = GetParam();
    std::optional<std::vector<SpeakerTurn>> turns;
    // An empty list differs from no list: it means that the speaker separation ran. With 600 of
    // 600 seconds saved and speakers wanted, the empty list gives 完了, while no list gives 100%
    // 保存済み and leaves the resume button.
    if (c.turns) turns = std::vector<SpeakerTurn>{};
    storeJob("talk.m4a", 100, {{0, 1, "一。"}}, c.checkpoint, c.length, turns, c.wantsSpeakers);
    auto& model = start();
    ui::MainWindow window(model, {});
    window.show();
    settle();
    auto& content = window.content();
    EXPECT_EQ(content.libraryModel()
                  ->data(content.libraryModel()->index(0), ui::LibraryModel::ProgressTextRole)
                  .toString()
                  .toStdString(),
              c.rowText);
    ui::JobDetail* detail = content.jobDetail();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->savedTime()->text().toStdString(), c.savedTime);
    // The bar counts in whole steps of its own scale, so the value is compared as a share of the
    // maximum. For 1234.5 / 3600 = 0.3429 a bar in whole percent would give 0.34 and miss the
    // 0.001 tolerance.
    const double fraction =
        double(detail->progressBar()->value()) / detail->progressBar()->maximum();
    EXPECT_NEAR(fraction, c.barFraction, 0.001);
    EXPECT_EQ(detail->progressBar()->accessibleName().toStdString(), "文字起こしの保存済み進捗");
    // `isVisibleTo` asks whether the button is hidden within the window, so the answer does not
    // depend on the window being exposed on the screen.
    EXPECT_EQ(detail->resumeButton()->isVisibleTo(&window), c.resume);
    EXPECT_FALSE(detail->stopButton()->isVisibleTo(&window));
}

INSTANTIATE_TEST_SUITE_P(
    Progress, SavedCases,
    ::testing::Values(SavedCase{"PartlySaved", 1234.5, 3600, false, false, "34% 保存済み",
                                "00:20:34 / 01:00:00 保存済み", 1234.5 / 3600, true},
                      SavedCase{"FinishedWithoutSpeakers", 3600, 3600, false, false, "完了",
                                "01:00:00 / 01:00:00 保存済み", 1, false},
                      SavedCase{"WordsDoneSpeakersMissing", 600, 600, true, false, "100% 保存済み",
                                "00:10:00 / 00:10:00 保存済み", 1, true},
                      SavedCase{"FinishedWithSpeakers", 600, 600, true, true, "完了",
                                "00:10:00 / 00:10:00 保存済み", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// While a job runs, its bar, header and library row follow what the runner has
// recognised inside the windows in flight; a stop returns them to what was saved.
TEST_F(UiTest, ARunningJobShowsWhatIsRecognisedBeyondWhatIsSaved) {
    // The saved state is 60 of 600 seconds, the 10% that the bar and row must return to after the
    // stop.
    storeJob("talk.m4a", 100, {{0, 1, "一。"}}, 60, 600);
    run = [](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
             std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        // The run holds its receiver weakly, so it has to lock it for each report and skip the
        // report if the receiver is gone.
        if (auto report = receiver.lock()) {
            // The 450 seconds recognised give 75% of 600, while the status keeps the saved 60. The
            // status line is built from the second group: 00:01:00 to 00:10:00 in 2 windows.
            report->updateProgress(WindowsProgress{450, 2, RunStatus::recognizing(60, 600, 2)});
        }
        // The run stays open until the test cancels it, so the checks in between see a running
        // job. The exception then ends it as a cancellation, not as an error.
        waitForStop(stop);
        throw CancellationError();
        return job;
    };
    auto& model = start();
    ui::MainWindow window(model, {});
    window.show();
    settle();
    auto& content = window.content();
    ui::JobDetail* detail = content.jobDetail();
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(detail->runClock()->isVisibleTo(&window));
    // Reads the model afresh on each call, so the same helper serves during the run and after the
    // stop.
    auto rowText = [&] {
        return content.libraryModel()
            ->data(content.libraryModel()->index(0), ui::LibraryModel::ProgressTextRole)
            .toString()
            .toStdString();
    };
    auto bar = [&] {
        return double(detail->progressBar()->value()) / detail->progressBar()->maximum();
    };

    model.resumeSelected();
    // The run blocks until it is stopped and so works beside the test's thread. Its report arrives
    // some time after resuming, and the checks must wait for it.
    ASSERT_TRUE(waitUntil(model, [&] { return model.runProgress().has_value(); }));
    settle();
    EXPECT_NEAR(bar(), 0.75, 0.001);
    EXPECT_EQ(detail->progressBar()->accessibleName().toStdString(), "文字起こしの進捗");
    EXPECT_EQ(rowText(), "75% 処理中・10% 保存済み");
    EXPECT_TRUE(detail->runClock()->isVisibleTo(&window));
    // `rfind` with position 0 tests for a prefix. The last digit of the seconds is left out, so
    // the check holds for the first ten seconds of the run.
    EXPECT_EQ(detail->runClock()->text().toStdString().rfind("75% 処理中  経過 00:00:0", 0), 0u)
        << detail->runClock()->text().toStdString();
    // The saved time stays at the checkpoint while the bar is at 75%: recognised seconds do not
    // count as saved.
    EXPECT_EQ(detail->savedTime()->text().toStdString(), "00:01:00 / 00:10:00 保存済み");
    EXPECT_EQ(detail->statusLine()->text().toStdString(),
              "2 区間を同時に文字起こし中（00:01:00 〜 00:10:00）");

    model.cancelWork();
    ASSERT_TRUE(waitForWork(model));
    settle();
    // The 450 recognised seconds were never saved, so the bar falls back to 60 / 600.
    EXPECT_NEAR(bar(), 0.1, 0.001);
    EXPECT_EQ(detail->progressBar()->accessibleName().toStdString(), "文字起こしの保存済み進捗");
    EXPECT_EQ(rowText(), "10% 保存済み");
    EXPECT_FALSE(detail->runClock()->isVisibleTo(&window));
    EXPECT_EQ(detail->statusLine()->text().toStdString(), cancelledSavedTo("00:01:00"));
}

// While the engine's model downloads before the first window, the bar shows the share
// downloaded; once the model is down (the engine still loading it), the recognition's
// share as the text beside it says; once the run ends, what is saved again.
TEST_F(UiTest, TheBarShowsAModelDownloadBeforeRecognitionStarts) {
    storeJob("talk.m4a", 100, {}, 60, 600);
    // The test sets this flag while the run polls it from another thread, hence the atomic. The
    // shared pointer is captured by value, so the flag lives as long as either side needs it.
    auto downloaded = std::make_shared<std::atomic<bool>>(false);
    run = [downloaded](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
                       std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        // Both reports carry the same 60 seconds and no windows in flight, so only the text and
        // the download share can change what the bar shows.
        auto report = [&](const char* text, double share) {
            if (auto to = receiver.lock()) {
                to->updateProgress(WindowsProgress{60, 0, RunStatus::engine(text, share)});
            }
        };
        report("モデル base をダウンロード中 37.0 MB / 147.9 MB（25%）", 0.25);
        // The loop also ends on a stop, so a test that gives up before setting the flag does not
        // leave the run polling for ever.
        while (!stop.stop_requested() && !downloaded->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        report("モデル base をダウンロード中 147.9 MB / 147.9 MB（100%）", 1.0);
        waitForStop(stop);
        throw CancellationError();
        return job;
    };
    auto& model = start();
    ui::MainWindow window(model, {});
    window.show();
    settle();
    ui::JobDetail* detail = window.content().jobDetail();
    ASSERT_NE(detail, nullptr);
    auto bar = [&] {
        return double(detail->progressBar()->value()) / detail->progressBar()->maximum();
    };
    EXPECT_NEAR(bar(), 0.1, 0.001);

    model.resumeSelected();
    ASSERT_TRUE(waitUntil(model, [&] { return model.runProgress().has_value(); }));
    settle();
    // The download's 0.25 takes the place of the recognition's 60 / 600 = 0.1, and the accessible
    // name tells which of the two is meant.
    EXPECT_NEAR(bar(), 0.25, 0.001);
    EXPECT_EQ(detail->progressBar()->accessibleName().toStdString(), "モデルのダウンロードの進捗");
    EXPECT_EQ(detail->statusLine()->text().toStdString(),
              "モデル base をダウンロード中 37.0 MB / 147.9 MB（25%）");

    downloaded->store(true);
    // Progress is already present from the first report, so the wait looks for the second one by
    // its share. The value 1.0 is passed on unchanged, which makes the exact comparison sound, and
    // the run stays open, so there is progress to read.
    ASSERT_TRUE(waitUntil(model, [&] { return model.runProgress()->preparation == 1.0; }));
    settle();
    // A finished download must not leave the bar full: it goes back to 60 / 600.
    EXPECT_NEAR(bar(), 0.1, 0.001);
    EXPECT_EQ(detail->progressBar()->accessibleName().toStdString(), "文字起こしの進捗");
    EXPECT_TRUE(detail->runClock()->text().startsWith(QStringLiteral("10% 処理中")));

    model.cancelWork();
    ASSERT_TRUE(waitForWork(model));
    settle();
    EXPECT_NEAR(bar(), 0.1, 0.001);
    // The bar stands at 0.1 before and after the stop, so the accessible name is what shows that
    // it means saved progress again.
    EXPECT_EQ(detail->progressBar()->accessibleName().toStdString(), "文字起こしの保存済み進捗");
}

TEST(SpeakerProgressView, ShowsEachPhase) {
    struct Case {
        SpeakerPhase phase;
        const char* text;
        bool determinate;
        const char* value;
    };
    // One view goes through all the phases in turn, so each phase must undo the one before: the
    // percentage appears after a phase without one and disappears again for the last.
    ui::SpeakerProgressView view;
    for (const Case& c : {Case{SpeakerPhase::preparing(), "話者分け用の音声を準備中", false, ""},
                          Case{SpeakerPhase::matching(), "録音全体で話者を照合中", false, ""},
                          Case{SpeakerPhase::matching(42.7), "録音全体で話者を照合中", true, "42%"},
                          Case{SpeakerPhase::matching(100), "録音全体で話者を照合中", true, "100%"},
                          Case{SpeakerPhase::finishing(), "話者の割り当てを確定中", false, ""}}) {
        view.setPhase(c.phase);
        EXPECT_EQ(view.textLabel()->text().toStdString(), c.text);
        EXPECT_EQ(view.bar()->accessibleName().toStdString(), c.text);
        // A progress bar whose maximum is 0 shows a busy animation instead of a share.
        EXPECT_EQ(view.bar()->maximum() > 0, c.determinate) << c.text;
        if (c.determinate) {
            // The bar keeps 42.7 to within 0.1 although its text is cut to 42%. Only determinate
            // phases have a percentage to dereference.
            EXPECT_NEAR(double(view.bar()->value()) / view.bar()->maximum() * 100, *c.phase.percent,
                        0.1);
            EXPECT_EQ(view.bar()->text().toStdString(), c.value);
        }
    }
}

TEST_F(UiTest, StatusLineShowsTheErrorInRedAndThePhaseInsteadWhilePresent) {
    storeJob("talk.m4a", 100, {{0, 1, "一。"}}, 10, 60);
    run = [](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
             std::shared_ptr<const MeasuredSource>) -> Job {
        throw std::runtime_error("読めません");
    };
    auto& model = start();
    ui::MainWindow window(model, {});
    window.show();
    settle();
    ui::JobDetail* detail = window.content().jobDetail();
    ASSERT_NE(detail, nullptr);
    // The normal colour is taken before any error, to check later that the line returns to it.
    const QColor secondary = detail->statusLine()->palette().color(QPalette::WindowText);

    model.resumeSelected();
    ASSERT_TRUE(waitForWork(model));
    settle();
    // The next run separates speakers, then waits for the stop.
    run = [](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
             std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        if (auto report = receiver.lock()) report->updateSpeakerPhase(SpeakerPhase::matching(12));
        waitForStop(stop);
        throw CancellationError();
    };
    EXPECT_EQ(detail->statusLine()->text().toStdString(), "読めません");
    EXPECT_TRUE(detail->statusLine()->showsError());
    EXPECT_EQ(detail->statusLine()->palette().color(QPalette::WindowText), ui::errorColor());

    // The checks up to the buttons run without `settle()`, so the status line has to change within
    // this call. The run assigned above is the one used now: the function is looked up for each
    // run.
    model.resumeSelected();  // a new worker clears the error
    ASSERT_TRUE(model.busy());
    EXPECT_FALSE(detail->statusLine()->showsError());
    EXPECT_EQ(detail->statusLine()->text().toStdString(), model.message());
    EXPECT_EQ(detail->statusLine()->palette().color(QPalette::WindowText), secondary);
    EXPECT_TRUE(detail->stopButton()->isVisibleTo(&window));
    EXPECT_FALSE(detail->resumeButton()->isVisibleTo(&window));

    ASSERT_TRUE(waitUntil(model, [&] { return model.speakerPhase().has_value(); }));
    EXPECT_TRUE(detail->speakerProgress()->isVisibleTo(&window));
    // The speaker view replaces the status line; the two are not shown together.
    EXPECT_FALSE(detail->statusLine()->isVisibleTo(&window));

    // Stops through the button itself, which must reach the model at once: the message changes
    // before the run has ended.
    detail->stopButton()->click();
    EXPECT_EQ(model.message(), "中断しています…");
    ASSERT_TRUE(waitForWork(model));
    EXPECT_FALSE(detail->speakerProgress()->isVisibleTo(&window));
    EXPECT_TRUE(detail->statusLine()->isVisibleTo(&window));
    // Neither run saved anything, so the text names the 10 seconds stored at the start.
    EXPECT_EQ(detail->statusLine()->text().toStdString(), cancelledSavedTo("00:00:10"));
}

TEST_F(UiTest, AFailedJobKeepsItsErrorAndLooksDifferentFromAPausedOne) {
    const Job paused = storeJob("paused.m4a", 100, {{0, 1, "一。"}}, 0, 60);
    const Job failing = storeJob("failing.m4a", 200, {{0, 1, "一。"}}, 0, 60);
    run = [](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver>, std::stop_token,
             std::shared_ptr<const MeasuredSource>) -> Job {
        throw std::runtime_error("読めません");
    };
    auto& model = start();
    ui::MainWindow window(model, {});
    window.show();
    settle();
    auto& content = window.content();
    // Resuming acts on the selected job, so the test first makes sure that this is the one meant
    // to fail.
    ASSERT_EQ(model.selectedID(), failing.id);
    model.resumeSelected();
    ASSERT_TRUE(waitForWork(model));
    settle();

    // Finds the row by the job's id, so the checks do not depend on the order of the library. The
    // id must be in the list, as the result is dereferenced unchecked.
    const auto row = [&](const Uuid& id, int role) {
        return content.libraryModel()->data(
            content.libraryModel()->index(*content.libraryModel()->rowOf(id)), role);
    };
    // Both jobs have 0 of 60 seconds saved, so only the error prefix and the failed role tell them
    // apart.
    EXPECT_EQ(row(failing.id, ui::LibraryModel::ProgressTextRole).toString().toStdString(),
              "エラーで停止・0% 保存済み");
    EXPECT_TRUE(row(failing.id, ui::LibraryModel::FailedRole).toBool());
    EXPECT_EQ(row(paused.id, ui::LibraryModel::ProgressTextRole).toString().toStdString(),
              "0% 保存済み");
    EXPECT_FALSE(row(paused.id, ui::LibraryModel::FailedRole).toBool());

    // The error is the failed job's: it stays with it, not with the job selected next.
    ui::JobDetail* detail = content.jobDetail();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->statusLine()->text().toStdString(), "読めません");
    model.setSelectedID(paused.id);
    settle();
    // The model's error follows the selection: it is empty for the paused job and comes back when
    // the failed one is selected again.
    EXPECT_FALSE(model.error());
    // The detail is asked for again after each change of selection, so the check does not rely on
    // the earlier pointer still being the one shown.
    EXPECT_FALSE(content.jobDetail()->statusLine()->showsError());
    model.setSelectedID(failing.id);
    settle();
    EXPECT_EQ(model.error(), "読めません");
    EXPECT_TRUE(content.jobDetail()->statusLine()->showsError());
}

}  // namespace
}  // namespace kotovane::testing
