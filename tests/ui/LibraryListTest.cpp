// The sidebar's list while work runs: it follows each change row by row (checked by Qt's
// model tester throughout), so the row the user looks at stays selected and the list stays
// where it was scrolled to; the files it lists as waiting are the queue that runs.
#include <QAbstractItemModelTester>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "UiFixture.h"
#include "runner/RunReports.h"
#include "ui/Content.h"
#include "ui/MainWindow.h"

namespace kotovane::testing {
namespace {

// Holds a run back until the test lets it go (or the run is stopped).
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }
    void wait(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, stop, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any condition_;
    bool open_ = false;
};

std::string fileName(const Job& job) {
    return pathFromFileURL(job.source)->filename().string();
}

class LibraryListTest : public UiTest {
  protected:
    std::vector<std::string> rowTexts() const { return libraryRowTexts(*rows); }

    void show() {
        window = std::make_unique<ui::MainWindow>(*model, ui::VideoSurfaceFactory{});
        window->resize(900, 600);
        window->show();
        settle();
        rows = window->content().libraryModel();
        list = window->content().libraryView();
        tester = std::make_unique<QAbstractItemModelTester>(
            rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // Thirty stored jobs, j00.m4a (the oldest, the last row) to j29.m4a, 10 % saved.
    std::vector<Job> storeThirty() {
        std::vector<Job> stored;
        for (int i = 0; i < 30; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "j%02d.m4a", i);
            stored.push_back(storeJob(name, 100 + i, {{0, 1, "一。"}}, 60, 600));
        }
        return stored;
    }

    // The user picks the job in the list and scrolls it out of sight, which the list is to
    // keep through what follows (expectKeptPlace).
    void lookAwayFrom(const Job& job) {
        list->setCurrentIndex(rows->index(*rows->rowOf(job.id)));
        settle();
        ASSERT_EQ(model->selectedID(), job.id);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        settle();
        looked = job.id;
        scrolled = list->verticalScrollBar()->value();
        ASSERT_GT(scrolled, list->visualRect(rows->index(*rows->rowOf(job.id))).bottom());
        resets = std::make_unique<QSignalSpy>(rows, &QAbstractItemModel::modelReset);
        layouts = std::make_unique<QSignalSpy>(rows, &QAbstractItemModel::layoutChanged);
    }
    void expectKeptPlace() const {
        EXPECT_EQ(resets->count(), 0);
        EXPECT_EQ(layouts->count(), 0);
        EXPECT_EQ(model->selectedID(), looked);
        EXPECT_EQ(list->currentIndex().row(), *rows->rowOf(looked));
        EXPECT_EQ(list->selectionModel()->selectedIndexes(),
                  QModelIndexList{rows->index(*rows->rowOf(looked))});
        EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    }

    void TearDown() override {
        if (model) model->shutdown();
        tester.reset();
        window.reset();
        UiTest::TearDown();
    }

    std::unique_ptr<ui::MainWindow> window;
    ui::LibraryModel* rows = nullptr;
    QListView* list = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
    Uuid looked;
    int scrolled = 0;
    std::unique_ptr<QSignalSpy> resets, layouts;
};

TEST_F(LibraryListTest, ARunChangesItsOwnRowAndTheSidebarKeepsItsSelectionAndScrollPosition) {
    const std::vector<Job> stored = storeThirty();
    std::ofstream(dir / "new.mp3") << "not really media";
    const Job running = stored.back();  // the newest: the first row
    Gate saveWindow;
    run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
              std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        if (job.id != running.id) {
            job.checkpoint = job.length;
            job.words.push_back({0.5, 1.0, "hello"});
            return job;
        }
        saveWindow.wait(stop);
        if (auto report = receiver.lock(); report && !stop.stop_requested()) {
            job.checkpoint = 360;
            job.words.push_back({300, 301, "二。"});
            JobStore::saveJob(job, jobs);  // as the runner saves each window before it reports
            report->applyJob(job, RunStatus::saved());
            report->updateProgress(WindowsProgress{420, 1, RunStatus::recognizing(360, 600)});
        }
        test::waitForStop(stop);
        throw CancellationError();
    };
    start();
    show();
    ASSERT_EQ(rows->rowCount(), 30);
    model->setSelectedID(running.id);
    model->resumeSelected();
    ASSERT_TRUE(waitUntil(*model, [&] { return model->runningID() == running.id; }));

    lookAwayFrom(stored[24]);  // the sixth row
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);

    // A saved window and the progress inside the next change the running job's row only.
    saveWindow.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->runProgress().has_value(); }, 20000));
    settle();
    expectKeptPlace();
    ASSERT_GT(changes.count(), 0);
    for (const QList<QVariant>& change : changes) {
        EXPECT_EQ(change.at(0).toModelIndex().row(), 0);
        EXPECT_EQ(change.at(1).toModelIndex().row(), 0);
    }
    EXPECT_EQ(inserted.count() + removed.count(), 0);
    EXPECT_EQ(rowTexts().front(), "j29.m4a 70% 処理中・60% 保存済み");

    // A file opened meanwhile waits in a row of its own before the jobs.
    model->openFile(fileURLFromPath(dir / "new.mp3"));
    settle();
    expectKeptPlace();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 0);
    EXPECT_EQ(rowTexts().front(), "new.mp3 待機中");
    EXPECT_EQ(rows->rowCount(), 31);

    // Stopped, the running job's row shows what it saved; the waiting file becomes the
    // newest job, its waiting row giving way to the job's.
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
    settle();
    expectKeptPlace();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 2);
    ASSERT_EQ(rows->rowCount(), 31);
    EXPECT_EQ(rowTexts()[0], "new.mp3 完了");
    EXPECT_EQ(rowTexts()[1], "j29.m4a 60% 保存済み");
}

// What another process saves in the jobs folder (a terminal's run, a batch) changes the
// rows it concerns, and only those, when the window reads the folder again.
TEST_F(LibraryListTest, JobsAnotherProcessSavesChangeTheirRowsOnly) {
    const std::vector<Job> stored = storeThirty();
    start();
    show();
    lookAwayFrom(stored[24]);
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);

    Job further = stored[10];  // the twentieth row
    further.checkpoint = 300;
    further.words.push_back({200, 201, "二。"});
    JobStore::saveJob(further, jobs);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return rows->index(19).data(ui::LibraryModel::ProgressTextRole) ==
                   QStringLiteral("50% 保存済み");
        },
        20000));
    settle();
    expectKeptPlace();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 19);
    EXPECT_EQ(inserted.count() + removed.count(), 0);

    // A new job and one deleted: the one row each.
    const Job newest = storeJob("elsewhere.m4a", 1000, {{0, 1, "一。"}}, 60, 600);
    std::filesystem::remove(jobs / stored[0].fileName());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->library().size() == 30 && model->library().front().id == newest.id; },
        20000));
    settle();
    expectKeptPlace();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 29);
    EXPECT_EQ(rowTexts().front(), "elsewhere.m4a 10% 保存済み");
    EXPECT_EQ(rowTexts().back(), "j01.m4a 10% 保存済み");
}

// The waiting rows are the controller's queue as it runs: files join at its end and leave
// when withdrawn or when their turn comes, a waiting resumption shows in its job's row, and
// the work then runs in the order the list showed.
TEST_F(LibraryListTest, TheFilesListedAsWaitingAreTheQueueThatRuns) {
    const Job paused = storeJob("paused.m4a", 100, {{0, 1, "一。"}}, 30, 60);
    const Job first = storeJob("first.m4a", 200, {{0, 1, "一。"}}, 30, 60);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) std::ofstream(dir / name) << "media";
    std::mutex mutex;
    std::vector<std::string> ran;
    run = [&](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
              std::stop_token stop, std::shared_ptr<const MeasuredSource>) -> Job {
        {
            std::lock_guard lock(mutex);
            ran.push_back(fileName(job));
        }
        if (job.id == first.id) {
            test::waitForStop(stop);
            throw CancellationError();
        }
        job.checkpoint = job.length;
        return job;
    };
    start();
    show();
    model->setSelectedID(first.id);
    model->resumeSelected();
    ASSERT_TRUE(waitUntil(*model, [&] { return model->runningID() == first.id; }));
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);

    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        model->openFile(fileURLFromPath(dir / name));
    model->setSelectedID(paused.id);
    model->resumeSelected();
    settle();
    ASSERT_EQ(inserted.count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inserted.at(i).at(1).toInt(), i);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"a.mp3 待機中", "b.mp3 待機中", "c.mp3 待機中",
                                                    "first.m4a 50% 保存済み",
                                                    "paused.m4a 待機中・50% 保存済み"}));

    // b.mp3 taken out of the queue: its row goes, the others stay as they are.
    model->withdrawWaiting(*rows->waitingAt(1));
    settle();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(rowTexts(),
              (std::vector<std::string>{"a.mp3 待機中", "c.mp3 待機中", "first.m4a 50% 保存済み",
                                        "paused.m4a 待機中・50% 保存済み"}));
    std::vector<std::string> shown = {"first.m4a", "a.mp3", "c.mp3", "paused.m4a"};
    EXPECT_EQ(model->queued(), 3u);

    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
    settle();
    EXPECT_EQ(resets.count(), 0);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, shown);
    }
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"c.mp3 完了", "a.mp3 完了",
                                                    "first.m4a 50% 保存済み", "paused.m4a 完了"}));
}

// Quitting drops the queue: each waiting file's row goes, one at a time.
TEST_F(LibraryListTest, QuittingWithFilesWaitingTakesOutTheirRows) {
    const Job running = storeJob("running.m4a", 100, {{0, 1, "一。"}}, 30, 60);
    for (const char* name : {"a.mp3", "b.mp3"}) std::ofstream(dir / name) << "media";
    blockRuns();
    start();
    show();
    model->resumeSelected();
    ASSERT_TRUE(waitUntil(*model, [&] { return model->runningID() == running.id; }));
    for (const char* name : {"a.mp3", "b.mp3"}) model->openFile(fileURLFromPath(dir / name));
    settle();
    ASSERT_EQ(rows->rowCount(), 3);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);

    model->shutdown();
    settle();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"running.m4a 50% 保存済み"});
}

}  // namespace
}  // namespace kotovane::testing
