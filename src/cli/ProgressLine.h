// The progress display of a running job on standard error: a bar redrawn in place on
// a terminal, one plain line per change otherwise. Main thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "jobs/RunStopwatch.h"
#include "store/Job.h"
#include "store/SpeakerPhase.h"

namespace kotovane::cli {

// The line for one state: the share of the job recognised (saved or not, `recognized`
// source seconds), the status (the windows being transcribed or the speaker phase),
// elapsed time and, when known, the time left. Pure.
std::string progressLine(const Job& job, double recognized, const std::string& status,
                         double elapsedSeconds, std::optional<double> remainingSeconds);

// The text of a speaker phase on the progress line: speakerPhaseText, with the share
// of the matching when it is known ("録音全体で話者を照合中 42%").
std::string phaseText(const SpeakerPhase& phase);

class ProgressLine {
  public:
    // Writes to stream; redraws in place when interactive.
    ProgressLine(std::FILE* stream, bool interactive);

    // A new run begins for the job as it stands now.
    void start(const Job& job);
    // The job or its status changed; draws when the line differs from the last one.
    // recognized: source seconds recognised inside the windows in flight, once
    // recognition has reported them. The time left is the run's RunStopwatch.
    void update(const Job& job, const std::string& status,
                std::optional<double> recognized = std::nullopt);
    // Ends the line drawn in place, so that the next output starts on a fresh line.
    void finish();

  private:
    std::FILE* stream_;
    bool interactive_;
    std::optional<RunStopwatch> stopwatch_;  // of the run begun last
    std::string last_;
    bool open_ = false;  // a line drawn in place is waiting for its end
};

}  // namespace kotovane::cli
