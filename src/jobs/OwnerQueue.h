// A plain event queue for an owner thread without a Qt event loop (the command line,
// tests): other threads post closures, the owner thread runs them.
//
// Threads: post() from any thread; everything else on the owner thread. mutex_ guards
// waiting_; the eventfd is readable exactly while closures wait, so the owner can
// poll() it together with its other descriptors.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "core/UniqueFd.h"
#include "jobs/OwnerBridge.h"

namespace kotovane {

class OwnerQueue {
  public:
    // Throws PlatformError when no eventfd can be made.
    OwnerQueue();
    OwnerQueue(const OwnerQueue&) = delete;
    OwnerQueue& operator=(const OwnerQueue&) = delete;

    // Any thread: queues fn to run on the owner thread.
    void post(std::function<void()> fn);
    // A post function for a JobController; this queue must outlive it.
    OwnerBridge::Post poster() {
        return [this](std::function<void()> fn) { post(std::move(fn)); };
    }

    // Readable while closures wait.
    int descriptor() const noexcept { return wake_.get(); }
    // Runs the closures waiting now, in the order they were posted; returns how many.
    std::size_t runPending();
    // Waits up to timeout for a closure, then runs what waits. Returns how many ran.
    std::size_t runFor(std::chrono::milliseconds timeout);

  private:
    UniqueFd wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> waiting_;  // guarded by mutex_
};

}  // namespace kotovane
