// The texts of a run's progress: the running row, the time left and what a stop keeps.
#include "jobs/ProgressText.h"
#include "jobs/RunStatusText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kotovane {
namespace {

Job jobAt(double checkpoint, double length, bool words) {
    Job job;
    job.checkpoint = checkpoint;
    job.length = length;
    if (words) job.words = {Word{0, 1, "mr"}};
    return job;
}

TEST(ProgressText, RunningRowShowsRecognisedAndSaved) {
    EXPECT_EQ(runningProgressText(jobAt(300, 1000, true), 425), "42% 処理中・30% 保存済み");
    EXPECT_EQ(runningProgressText(jobAt(0, 1000, false), 0), "0% 処理中・0% 保存済み");
    // Recognised beyond the end (the last window's margin) never shows more than 100.
    EXPECT_EQ(runningProgressText(jobAt(900, 1000, true), 1001.5), "100% 処理中・90% 保存済み");
}

TEST(ProgressText, TheRunClockInWords) {
    EXPECT_EQ(runClockText(65, std::nullopt), "経過 00:01:05");
    EXPECT_EQ(runClockText(65, 190.4), "経過 00:01:05  残り約 00:03:10");
}

TEST(ProgressText, AStopSaysHowMuchWasSaved) {
    const Job saved = jobAt(600, 3600, true);
    const Job none = jobAt(0, 3600, false);
    EXPECT_EQ(cancelledText(&saved),
              "中断しました。保存済みの位置から再開できます。（00:10:00 まで保存済み）");
    EXPECT_EQ(cancelledText(&none),
              "中断しました。まだ保存された部分はありません。再開すると最初から文字起こしします。");
    // Stopped before any job was recorded.
    EXPECT_EQ(cancelledText(nullptr), "中断しました。保存済みの位置から再開できます。");
    // Stopped while the speakers were matched: only that is done again.
    Job matching = jobAt(3600, 3600, true);
    matching.wantsSpeakers = true;
    EXPECT_EQ(cancelledText(&matching),
              "中断しました。文字起こしは保存済みです。再開すると話者の照合をやり直します。");
}

// The quit question names what is done again and every waiting file that is not started.
TEST(ProgressText, TheQuitQuestionSaysWhatIsDoneAgain) {
    const Job saved = jobAt(600, 3600, true);
    Job matching = jobAt(3600, 3600, true);
    matching.wantsSpeakers = true;
    const struct {
        const Job* running;
        std::vector<std::string> waiting;
        const char* text;
    } cases[] = {
        {&saved,
         {},
         "処理中の作業があります。終了すると 00:10:00 より後の部分はやり直しになります。"
         "終了しますか？"},
        {&matching,
         {"会議.m4a"},
         "処理中の作業があります。文字起こしは保存済みです。終了すると話者の照合はやり直しに"
         "なります。待機中の 1 件（会議.m4a）は開始されません。終了しますか？"},
        {nullptr,
         {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"},
         "処理中の作業があります。終了すると、確認中のファイルは開かれません。待機中の 5 件"
         "（a.mp3、b.mp3、c.mp3 ほか 2 件）は開始されません。終了しますか？"},
    };
    for (const auto& c : cases) EXPECT_EQ(quitQuestionText(c.running, c.waiting), c.text);
}

TEST(ProgressText, ARunsStatusInWords) {
    const struct {
        RunStatus status;
        std::string text;
    } cases[] = {
        {RunStatus::preparing(false), "音声認識を準備中"},
        {RunStatus::preparing(true), "音声認識モデルを準備中（初回はダウンロード）"},
        {RunStatus::engine("モデルをダウンロード中 42%"), "モデルをダウンロード中 42%"},
        // A window's own range, not the margin decoded around it.
        {RunStatus::recognizing(300, 600), "00:05:00 〜 00:10:00 を文字起こし中"},
        {RunStatus::recognizing(900, 1000), "00:15:00 〜 00:16:40 を文字起こし中"},
        {RunStatus::recognizing(36000, 36299.9), "10:00:00 〜 10:04:59 を文字起こし中"},
        {RunStatus::recognizing(300, 1200, 3),
         "3 区間を同時に文字起こし中（00:05:00 〜 00:20:00）"},
        {RunStatus::saved(), "途中結果を保存済み"},
    };
    for (const auto& c : cases) EXPECT_EQ(runStatusText(c.status), c.text);
}

}  // namespace
}  // namespace kotovane
