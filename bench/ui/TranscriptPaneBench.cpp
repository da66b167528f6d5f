// How the transcript pane copes with a very long transcript: building the list, one
// active-row tick, scrolling the active row to the centre, and filtering by a search.
// Prints one line per measurement; run on the offscreen platform.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "model/TranscribeModel.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"
#include "ui/MainWindow.h"
#include "ui/TranscriptPane.h"

using namespace kotovane;

namespace {

// Reads the timer without stopping or resetting it, so each new measurement needs its own restart
// first. Nanoseconds keep the fractions that whole milliseconds would lose.
double millis(QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

// A job whose words make `rows` rows (one sentence of a few words every 2 s).
Job longJob(int rows, const std::filesystem::path& jobs) {
    Job job;
    job.id = Uuid::random();
    job.source = fileURLFromPath("/tmp/long-talk.m4a");
    job.language = "ja-JP";
    // The last word ends at rows * 2 - 0.5, so the job reaches 1.5 s past it. The checkpoint
    // equals the length, which leaves no part to transcribe.
    job.length = rows * 2.0 + 1;
    job.checkpoint = job.length;
    job.words.reserve(static_cast<std::size_t>(rows) * 3);
    for (int i = 0; i < rows; ++i) {
        const double t = i * 2.0;
        job.words.push_back({t, t + 0.5, "今日は"});
        // The number makes each row's text different and gives the search in main something to
        // find.
        job.words.push_back({t + 0.5, t + 1.0, "行" + std::to_string(i) + "の"});
        job.words.push_back({t + 1.0, t + 1.5, "話をします。"});
    }
    JobStore::saveJob(job, jobs);
    return job;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin here, so the variable must be set before this line. The 0 above
    // keeps a value the caller has already set.
    QApplication application(argc, argv);
    ui::useJapaneseFonts();
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;

    // mkdtemp writes the final name over the X characters, so this must be a writable array; the
    // clean-up at the end uses the same array.
    char pattern[] = "/tmp/kotovane-bench-ui-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path jobs = std::filesystem::path(pattern) / "Jobs";
    std::filesystem::create_directories(jobs);
    // The returned job is not needed: the model gets the folder, so the file must be saved before
    // the model is built.
    longJob(rows, jobs);

    // Shared with the model, so that the jumps below can move the playback position from outside.
    auto player = std::make_shared<NullMediaPlayer>();
    TranscribeModel::Dependencies dependencies;
    dependencies.jobsDirectory = jobs;
    dependencies.player = player;
    // Reports that there is no script, so the run does not depend on what is installed.
    dependencies.locateScript = [] { return std::nullopt; };
    QElapsedTimer timer;
    timer.start();
    TranscribeModel model(std::move(dependencies));
    std::printf("model start-up with %zu rows: %.1f ms\n", model.lines().size(), millis(timer));

    timer.restart();
    ui::MainWindow window(model, {});
    std::printf("window built: %.1f ms\n", millis(timer));
    timer.restart();
    window.show();
    QApplication::processEvents();
    ui::TranscriptPane* pane = window.content().jobDetail()->pane();
    pane->list()->doItemsLayout();
    QApplication::processEvents();
    std::printf("window shown, list laid out: %.1f ms\n", millis(timer));
    timer.restart();
    // Drops the known row heights, so the next layout measures each row again; the layout after
    // that can reuse them.
    pane->delegate()->invalidateSizes();
    pane->list()->doItemsLayout();
    std::printf("list laid out again, every row measured: %.1f ms\n", millis(timer));
    timer.restart();
    pane->list()->doItemsLayout();
    std::printf("list laid out again, row heights known: %.1f ms\n", millis(timer));

    constexpr int kTicks = 1000;
    timer.restart();
    // The player does not move between these ticks, so this is the cost of finding nothing to
    // change.
    for (int i = 0; i < kTicks; ++i) pane->refreshActive();
    std::printf("refreshActive, unchanged row: %.2f us per tick\n", millis(timer) * 1000 / kTicks);

    const auto& lines = model.lines();
    timer.restart();
    constexpr int kJumps = 200;
    for (int i = 0; i < kJumps; ++i) {
        // Spreads the jumps evenly: with 100,000 rows, jump 1 goes to row 500 and jump 199 to row
        // 99,500. The extra 0.1 s lands inside the row's first word instead of on its edge.
        player->seek(lines[static_cast<std::size_t>(i) * lines.size() / kJumps].start + 0.1,
                     SeekTolerance::exact);
        pane->refreshActive();
        QApplication::processEvents();
    }
    std::printf("active row moves and is centred (with repaint): %.2f ms per move\n",
                millis(timer) / kJumps);

    timer.restart();
    // With 100,000 rows this text occurs in 11 of them: row 7777 and rows 77770 to 77779.
    model.setSearch("行7777");
    QApplication::processEvents();
    std::printf("search filter over all rows: %.1f ms (%d shown)\n", millis(timer),
                pane->rows()->rowCount());
    timer.restart();
    model.setSearch("");
    QApplication::processEvents();
    std::printf("search cleared, list laid out again: %.1f ms\n", millis(timer));

    std::error_code ignored;
    // The error code overload does not throw, so a failed clean-up cannot spoil a finished run.
    std::filesystem::remove_all(pattern, ignored);
    return 0;
}
