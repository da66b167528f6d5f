/*
 * Renders a job's progress as text and writes it to a stream. Each update feeds the stopwatch,
 * builds one line from its times, then redraws the terminal row or, elsewhere, appends the line if
 * the state's key changed. The stopwatch and that key persist between updates until start resets
 * both.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <cmath>

#include "jobs/ProgressText.h"
#include "transcript/Clock.h"

namespace kotovane::cli {

namespace {
constexpr int kBarWidth = 24;
}

std::string phaseText(const SpeakerPhase& phase) {
    std::string text = speakerPhaseText(phase);
    // Truncated, not rounded, so 99.9 shows as 99%.
    if (phase.kind == SpeakerPhase::Kind::matching && phase.percent) {
        text += " " + std::to_string(static_cast<int>(std::trunc(*phase.percent))) + "%";
    }
    return text;
}

std::string progressLine(const Job& job, double recognized, const std::string& status,
                         double elapsedSeconds, std::optional<double> remainingSeconds) {
    // A job without length gives an empty bar instead of a division by zero.
    const double fraction = job.length > 0 ? std::clamp(recognized / job.length, 0.0, 1.0) : 0.0;
    // 30 of 40 seconds gives 0.75 * 24 = 18 marks.
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string line = "[";
    for (int i = 0; i < kBarWidth; ++i) line += i < filled ? "#" : "-";
    line += "] ";
    line += std::to_string(wholePercent(recognized, job.length)) + "% ";
    line += status;
    line += "  " +
            runClockText(elapsedSeconds, recognized < job.length ? remainingSeconds : std::nullopt);
    return line;
}

ProgressLine::ProgressLine(std::FILE* stream, bool interactive)
    : stream_(stream), interactive_(interactive) {}

void ProgressLine::start(const Job& job) {
    const auto now = std::chrono::steady_clock::now();
    stopwatch_.emplace(now);
    stopwatch_->setJob(job.length, job.checkpoint, now);
    last_.clear();
}

void ProgressLine::update(const Job& job, const std::string& status,
                          std::optional<double> recognized) {
    const auto now = std::chrono::steady_clock::now();
    if (!stopwatch_) start(job);
    stopwatch_->noteJob(job.checkpoint, now);
    if (recognized) stopwatch_->noteRecognized(*recognized, now);
    // A recognised position behind the checkpoint must not pull the bar below what is saved.
    const double done = std::max(job.checkpoint, recognized.value_or(job.checkpoint));
    const std::string line =
        progressLine(job, done, status, stopwatch_->elapsed(now), stopwatch_->remaining(now));
    // Elapsed time changes every second; only a change of state draws a plain line.
    const std::string key = std::to_string(wholePercent(done, job.length)) + " " +
                            std::to_string(job.checkpoint) + status;
    if (!interactive_ && key == last_) return;
    last_ = key;
    if (interactive_) {
        // "\r" returns to the row's start and "\033[K" erases what a longer earlier line left;
        // without a newline, the flush below makes it appear.
        std::fprintf(stream_, "\r%s\033[K", line.c_str());
        open_ = true;
    } else {
        std::fprintf(stream_, "%s\n", line.c_str());
    }
    std::fflush(stream_);
}

void ProgressLine::finish() {
    if (open_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
        open_ = false;
    }
    // With the key forgotten, the next plain update prints even if its state is unchanged.
    last_.clear();
}

}  // namespace kotovane::cli
