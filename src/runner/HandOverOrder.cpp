/*
 * Releases threads in index order: each index done moves next_ past the unbroken run of finished
 * ones, and every waiter is woken to test its own turn.
 */
#include "runner/HandOverOrder.h"

#include "core/Errors.h"

namespace kotovane {

void HandOverOrder::awaitTurn(std::size_t index, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return next_ >= index; })) throw CancellationError();
    pass(index);
    lock.unlock();
    changed_.notify_all();
}

void HandOverOrder::skip(std::size_t index) {
    {
        const std::lock_guard lock(mutex_);
        pass(index);
    }
    changed_.notify_all();
}

void HandOverOrder::pass(std::size_t index) {
    if (index < next_) return;
    // With next_ at 0, finished 2 and 1 stay here until 0 arrives and next_ becomes 3.
    ahead_.insert(index);
    while (!ahead_.empty() && *ahead_.begin() == next_) {
        ahead_.erase(ahead_.begin());
        ++next_;
    }
}

}  // namespace kotovane
