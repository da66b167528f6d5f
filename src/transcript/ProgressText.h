// The saved-progress texts of a job, as the library, the job detail and the command
// line show them. Pure; callable from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "store/Job.h"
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

// The resume button's rule: not busy, and words or requested speakers still missing.
inline bool canResume(const Job& job, bool busy) {
    return !busy && (job.length > job.checkpoint || (job.wantsSpeakers && !job.turns.has_value()));
}

}  // namespace kotovane
