// What a run of a job reports while it works: its status as a value (the job
// controller puts it into words with runStatusText, jobs/RunStatusText.h), its progress
// inside the windows, and the receiver it reports to. Values only; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "store/Job.h"
#include "store/SpeakerPhase.h"

namespace kotovane {

// What a run is doing.
struct RunStatus {
    enum class Kind {
        // The engine gets ready; downloads says whether it may fetch its model first.
        preparing,
        // A step of the engine's preparation that it describes itself (a download).
        engine,
        // count windows are recognised, together from `from` to `to` (source seconds);
        // one window: the window's own range, not the margin decoded around it.
        recognizing,
        // The window just recognised is saved with the job.
        saved,
    };
    Kind kind = Kind::saved;
    double from = 0;
    double to = 0;
    std::size_t count = 0;
    bool downloads = false;
    std::string engineText;  // of engine
    // Of engine: the share of the step done (0 to 1), when the engine knows it.
    std::optional<double> engineFraction;

    static RunStatus preparing(bool downloads) {
        return {Kind::preparing, 0, 0, 0, downloads, {}, {}};
    }
    static RunStatus engine(std::string text, std::optional<double> fraction = std::nullopt) {
        return {Kind::engine, 0, 0, 0, false, std::move(text), fraction};
    }
    static RunStatus recognizing(double from, double to, std::size_t count = 1) {
        return {Kind::recognizing, from, to, count, false, {}, {}};
    }
    static RunStatus saved() { return {}; }
    bool operator==(const RunStatus&) const = default;
};

// How far a run has got between two saves of its job.
struct WindowsProgress {
    // Source seconds recognised: the checkpoint, plus the recognised share of every
    // window started after it (saved only once their turn comes).
    double recognized = 0;
    // Windows being recognised now.
    std::size_t windowsInProgress = 0;
    // The window being recognised, or the windows recognised at once.
    RunStatus status;
    bool operator==(const WindowsProgress&) const = default;
};

// Where a run reports, called on the run's thread. The job controller implements it:
// applyJob blocks until the controller's owner thread has handled it; updateProgress
// and updateSpeakerPhase return at once, and a later report of either may replace one
// the owner has not handled yet.
class RunReceiver {
  public:
    virtual ~RunReceiver() = default;
    virtual void applyJob(const Job& job, const RunStatus& status) = 0;
    virtual void updateSpeakerPhase(const SpeakerPhase& phase) = 0;
    // Progress inside the windows, after the window's own applyJob and before its save.
    // A receiver that shows no progress leaves it as it is.
    virtual void updateProgress(const WindowsProgress& progress) { (void)progress; }
};

}  // namespace kotovane
