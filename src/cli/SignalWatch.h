// The command line's one watcher of the signals that end it: SIGINT, SIGTERM and
// SIGHUP (the terminal went away). For as long as a SignalWatch lives they no longer
// end the process; each makes descriptor() readable instead, so the thread that polls
// it (the main thread) cancels its work itself, as the window's stop button does.
//
// Threads: construct, poll and destroy it on the main thread, one at a time. The
// handler may run on any thread; it only writes one byte to a non-blocking pipe.
#pragma once

namespace kotovane::cli {

class SignalWatch {
  public:
    // Installs the handlers; without a pipe (descriptors exhausted) it installs none
    // and descriptor() is -1, so the signals keep their default action.
    SignalWatch();
    // Restores the handlers that were there before.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable after a signal; -1 when nothing is watched.
    int descriptor() const noexcept;
    // Reads what the signals wrote; true when any arrived.
    bool drain() const;
};

}  // namespace kotovane::cli
