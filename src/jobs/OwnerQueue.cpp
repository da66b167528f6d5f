/*
 * Pairs a locked deque with an eventfd: post() adds a closure and raises the counter, runPending()
 * takes the whole batch and resets the counter, and runFor() puts a poll() in front of that.
 */
#include "jobs/OwnerQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/Errors.h"

namespace kotovane {

OwnerQueue::OwnerQueue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw PlatformError::fromErrno("イベント通知を作成", "eventfd", errno);
}

void OwnerQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(fn));
    const std::uint64_t one = 1;
    // Only fails when the counter would overflow, and then it is readable anyway.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
}

std::size_t OwnerQueue::runPending() {
    std::deque<std::function<void()>> now;
    {
        // Swap and read share one lock with post()'s push and write. A post between them would
        // otherwise lose its wake-up and leave its closure waiting behind an unreadable
        // descriptor.
        std::lock_guard lock(mutex_);
        now.swap(waiting_);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
    }
    // Runs unlocked, so a closure may post again; the new one waits for the next call.
    for (auto& fn : now) fn();
    return now.size();
}

std::size_t OwnerQueue::runFor(std::chrono::milliseconds timeout) {
    pollfd watched{wake_.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return 0;
    return runPending();
}

}  // namespace kotovane
