// The progress texts of a job and of its run, as the library, the job detail and the
// command line show them (the runner's own status: RunStatusText.h). Pure; callable
// from any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/Job.h"
#include "store/SpeakerPhase.h"
#include "transcript/Clock.h"

namespace kotovane {

// "完了" for a finished job; otherwise checkpoint / length * 100 truncated toward zero,
// then "% 保存済み" (not clamped: words complete but speakers missing shows 100).
inline std::string savedProgressText(const Job& job) {
    if (job.isFinished()) return "完了";
    double percent = job.checkpoint / job.length * 100.0;
    std::int64_t whole =
        std::isfinite(percent) ? static_cast<std::int64_t>(std::trunc(percent)) : 0;
    return std::to_string(whole) + "% 保存済み";
}

// "HH:MM:SS / HH:MM:SS 保存済み" of checkpoint and length.
inline std::string savedTimeText(const Job& job) {
    return clockString(job.checkpoint) + " / " + clockString(job.length) + " 保存済み";
}

// A percentage of length, truncated toward zero and clamped to 0...100.
inline std::int64_t wholePercent(double seconds, double length) {
    const double percent = seconds / length * 100.0;
    if (!std::isfinite(percent)) return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(percent, 0.0, 100.0)));
}

// The library's text of a job whose last run failed: "エラーで停止・30% 保存済み".
inline std::string failedProgressText(const Job& job) {
    return "エラーで停止・" + savedProgressText(job);
}

// The library's text of the running job: "42% 処理中・30% 保存済み", where 42 is the
// share recognised so far (saved or not).
inline std::string runningProgressText(const Job& job, double recognized) {
    return std::to_string(wholePercent(recognized, job.length)) + "% 処理中・" +
           savedProgressText(job);
}

// "経過 00:01:05" and, when known, "  残り約 00:03:10".
inline std::string runClockText(double elapsed, std::optional<double> remaining) {
    std::string text = "経過 " + clockString(elapsed);
    if (remaining) text += "  残り約 " + clockString(*remaining);
    return text;
}

// Whether all that is left of a job is its speaker separation: its words are saved to
// the end and its turns are still to come.
inline bool onlySpeakersLeft(const Job& job) {
    return job.wantsSpeakers && !job.turns && job.checkpoint >= job.length;
}

// What a stop says about the job it stopped, as the last save left it: how far it is
// saved, that only the speaker matching is done again, or that nothing is saved yet.
inline std::string cancelledText(const Job* job) {
    if (job == nullptr) return "中断しました。保存済みの位置から再開できます。";
    if (onlySpeakersLeft(*job)) {
        return "中断しました。文字起こしは保存済みです。再開すると話者の照合をやり直します。";
    }
    if (job->checkpoint <= 0 && job->words.empty()) {
        return "中断しました。まだ保存された部分はありません。再開すると最初から文字起こしします。";
    }
    return "中断しました。保存済みの位置から再開できます。（" + clockString(job->checkpoint) +
           " まで保存済み）";
}

// The question asked before quitting while work runs: what of the running job is done
// again (after its checkpoint, or only the speaker matching; null: a file still being
// checked, which is then not opened) and which waiting files (their names, in order)
// are not started; at most three are named.
inline std::string quitQuestionText(const Job* running, const std::vector<std::string>& waiting) {
    std::string text = "処理中の作業があります。";
    if (running == nullptr) {
        text += "終了すると、確認中のファイルは開かれません。";
    } else if (onlySpeakersLeft(*running)) {
        text += "文字起こしは保存済みです。終了すると話者の照合はやり直しになります。";
    } else {
        text += "終了すると " + clockString(running->checkpoint) +
                " より後の部分はやり直しになります。";
    }
    if (!waiting.empty()) {
        constexpr std::size_t named = 3;
        text += "待機中の " + std::to_string(waiting.size()) + " 件（";
        for (std::size_t i = 0; i < waiting.size() && i < named; ++i) {
            if (i > 0) text += "、";
            text += waiting[i];
        }
        if (waiting.size() > named)
            text += " ほか " + std::to_string(waiting.size() - named) + " 件";
        text += "）は開始されません。";
    }
    return text + "終了しますか？";
}

// What speaker separation is doing: "話者分け用の音声を準備中", "録音全体で話者を照合中"
// or "話者の割り当てを確定中" (without the share of the matching).
inline std::string speakerPhaseText(const SpeakerPhase& phase) {
    switch (phase.kind) {
        case SpeakerPhase::Kind::preparing:
            return "話者分け用の音声を準備中";
        case SpeakerPhase::Kind::matching:
            return "録音全体で話者を照合中";
        case SpeakerPhase::Kind::finishing:
            return "話者の割り当てを確定中";
    }
    return {};
}

}  // namespace kotovane
