// The order in which a run's windows, extracted side by side, are handed to the
// recogniser: window by window, whichever extraction ends first. The recogniser starts
// the earliest window it has been handed; a later window handed over while the earliest
// one is still being extracted would take the free decoders ahead of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stop_token>

namespace kotovane {

// Threads: any thread may call any member; the owner (the run's thread) makes and
// destroys it around the workers that use it.
class HandOverOrder {
  public:
    // Blocks until every window before index has been handed over or has ended, then
    // counts index as handed over. Throws CancellationError on a stop first.
    void awaitTurn(std::size_t index, const std::stop_token& stop);
    // Window index ends without being handed over (it failed or was stopped before):
    // the windows after it need not wait for it.
    void skip(std::size_t index);

  private:
    void pass(std::size_t index);  // with mutex_ held

    std::mutex mutex_;
    std::condition_variable_any changed_;  // notified when next_ moves
    std::size_t next_ = 0;                 // guarded by mutex_: every window before is done
    std::set<std::size_t> ahead_;          // guarded by mutex_: done ones beyond next_
};

// One window's place in a HandOverOrder: awaitTurn() before the window is handed over;
// a window that ends without it is skipped when its place goes out of scope.
class HandOverTurn {
  public:
    HandOverTurn(HandOverOrder& order, std::size_t index) : order_(order), index_(index) {}
    ~HandOverTurn() {
        if (!handedOver_) order_.skip(index_);
    }
    HandOverTurn(const HandOverTurn&) = delete;
    HandOverTurn& operator=(const HandOverTurn&) = delete;

    void awaitTurn(const std::stop_token& stop) {
        order_.awaitTurn(index_, stop);
        handedOver_ = true;
    }

  private:
    HandOverOrder& order_;
    const std::size_t index_;
    bool handedOver_ = false;  // the window's own thread only
};

}  // namespace kotovane
