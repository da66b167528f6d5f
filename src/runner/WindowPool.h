// Worker threads that recognise the windows of one run ahead of the thread that saves
// them, handing the results back strictly in window order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "store/Job.h"

namespace kotovane {

// Threads: one owner thread makes the pool, takes from it and destroys it; Recognize
// runs only on the pool's own threads.
class WindowPool {
  public:
    // Tells the pool the fraction (0 to 1) of a window recognised so far.
    using Progress = std::function<void(double fraction)>;
    // Recognises window index; called on a worker thread, for each index at most once,
    // several at a time. It must observe stop and may throw anything; it may call
    // progress on its own thread.
    using Recognize = std::function<std::vector<Word>(std::size_t index, std::stop_token stop,
                                                      const Progress& progress)>;

    // The windows from the one being taken on that have been started: the fraction of
    // each recognised (1 for a window that is ready), and how many are still running.
    struct Snapshot {
        std::vector<double> fractions;  // fractions[0] is the window being taken
        std::size_t running = 0;
    };
    // Runs on the owner's thread while take() waits, after a window's progress changed.
    using Watch = std::function<void(const Snapshot& snapshot)>;

    // Starts `workers` threads over windows 0 … count-1, each taking the lowest window
    // not yet started while it lies fewer than `lookahead` windows beyond the next one
    // to be taken. A stop of runStop stops the workers too. Throws PlatformError when a
    // thread cannot be started (those already started are stopped and joined first).
    WindowPool(std::size_t count, unsigned workers, std::size_t lookahead, Recognize recognize,
               std::stop_token runStop);
    // Stops every worker (their Recognize calls see the stop) and joins them.
    ~WindowPool();

    WindowPool(const WindowPool&) = delete;
    WindowPool& operator=(const WindowPool&) = delete;

    // The words of window index, blocking until they are ready. Only the owner's thread
    // calls it, with index 0, 1, 2 … in turn. Throws what Recognize threw for the
    // window, or CancellationError when runStop is requested before it is ready. A
    // window whose words are ready is returned even after a stop. While it waits, watch
    // (when given) sees where the windows stand as the wait begins and after every change
    // of progress, without the pool's lock held; what it throws ends the wait.
    std::vector<Word> take(std::size_t index, const Watch& watch = {});

  private:
    struct Outcome {
        std::vector<Word> words;
        std::exception_ptr error;
    };

    void work(std::stop_token stop);
    Snapshot snapshotFrom(std::size_t index) const;  // with mutex_ held

    const std::size_t count_;
    const std::size_t lookahead_;
    const Recognize recognize_;
    const std::stop_token runStop_;

    std::mutex mutex_;
    // Notified when a window is ready, taken or fails, and (through the stop tokens)
    // on a stop.
    std::condition_variable_any changed_;
    std::size_t next_ = 0;   // guarded by mutex_: lowest window not yet started
    std::size_t taken_ = 0;  // guarded by mutex_: windows handed to the owner
    std::size_t failedAt_;   // guarded by mutex_: lowest failed window, else count_
    // guarded by mutex_, by window: only the windows started and not yet taken (at
    // most lookahead_ of them), so that any count of windows costs no more than a few
    std::map<std::size_t, Outcome> outcomes_;  // finished
    std::map<std::size_t, double> fractions_;  // recognised so far
    std::uint64_t progressChanges_ = 0;        // guarded by mutex_

    std::stop_source stop_;  // requested by runStop_ (through forward_) or on destruction
    std::optional<std::stop_callback<std::function<void()>>> forward_;
    std::vector<std::thread> threads_;  // started and joined by the owner's thread only
};

}  // namespace kotovane
