/*
 * Workers claim window indexes in rising order under one mutex, recognise them with the mutex
 * released, and park each outcome in a map under its index. take() waits for its own index,
 * removes that outcome and raises taken_, which moves the lookahead limit and lets a waiting
 * worker claim again. Owner and workers wait on the same condition variable for different
 * conditions, so every change is announced with notify_all.
 */
#include "runner/WindowPool.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "core/Errors.h"
#include "core/PlatformText.h"

namespace kotovane {

WindowPool::WindowPool(std::size_t count, unsigned workers, std::size_t lookahead,
                       Recognize recognize, std::stop_token runStop)
    : count_(count),
      lookahead_(std::max<std::size_t>(lookahead, 1)),
      recognize_(std::move(recognize)),
      runStop_(std::move(runStop)),
      failedAt_(count) {
    // Set up before any thread starts: if runStop is already stopped, the callback runs right here
    // and the workers begin with a stopped token.
    forward_.emplace(runStop_, std::function<void()>([this] { stop_.request_stop(); }));
    try {
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([this, stop = stop_.get_token()] { work(stop); });
        }
    } catch (const std::system_error& error) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // std::thread ends the process, so the join has to happen here.
        stop_.request_stop();
        for (auto& thread : threads_) thread.join();
        throw PlatformError("文字起こしの作業スレッドを起動できません（" +
                                systemErrorText(error.code().value()) + "）",
                            error.code().value());
    }
}

WindowPool::~WindowPool() {
    stop_.request_stop();
    for (auto& thread : threads_) thread.join();
}

std::vector<Word> WindowPool::take(std::size_t index, const Watch& watch) {
    // Differs from the current count even at 0, where the unsigned value wraps, so a given watch
    // is called without waiting for a change.
    std::unique_lock lock(mutex_);
    // One report as the wait begins, then one per change.
    std::uint64_t seen = progressChanges_ - 1;
    for (;;) {
        if (!changed_.wait(lock, runStop_, [&] {
                return outcomes_.count(index) > 0 || (watch && progressChanges_ != seen);
            })) {
            throw CancellationError();
        }
        if (outcomes_.count(index) > 0) break;
        // Read under the same lock as the snapshot: changes made while watch runs end the next
        // wait at once, several of them merged into one report.
        seen = progressChanges_;
        const Snapshot snapshot = snapshotFrom(index);
        lock.unlock();
        watch(snapshot);
        lock.lock();
    }
    const auto found = outcomes_.find(index);
    Outcome outcome = std::move(found->second);
    outcomes_.erase(found);
    fractions_.erase(index);
    taken_ = index + 1;
    lock.unlock();
    changed_.notify_all();
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(outcome.words);
}

WindowPool::Snapshot WindowPool::snapshotFrom(std::size_t index) const {
    Snapshot snapshot;
    // Yields no fractions at all while window index itself has yet to be started.
    for (std::size_t i = index; i < next_; ++i) {
        const bool ready = outcomes_.count(i) > 0;
        const auto fraction = fractions_.find(i);
        snapshot.fractions.push_back(ready                          ? 1.0
                                     : fraction != fractions_.end() ? fraction->second
                                                                    : 0.0);
        if (!ready) ++snapshot.running;
    }
    return snapshot;
}

void WindowPool::work(std::stop_token stop) {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            const bool go = changed_.wait(lock, stop, [&] {
                // The first test wakes workers to exit, the second to claim: with taken_ 3 and
                // lookahead_ 4, window 6 may start but 7 waits.
                return next_ >= std::min(count_, failedAt_) || next_ < taken_ + lookahead_;
            });
            // On a stop, go is still true if the condition holds; the window is then claimed and
            // recognize_ must notice the stop.
            if (!go || next_ >= std::min(count_, failedAt_)) return;
            index = next_++;
            ++progressChanges_;
        }
        changed_.notify_all();
        Outcome outcome;
        try {
            outcome.words = recognize_(index, stop, [this, index](double fraction) {
                {
                    std::lock_guard lock(mutex_);
                    fractions_[index] = std::clamp(fraction, 0.0, 1.0);
                    ++progressChanges_;
                }
                changed_.notify_all();
            });
        } catch (...) {
            // Kept for take() to rethrow on the owner's thread; an exception leaving a thread's
            // function would terminate the process.
            outcome.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            // Windows after a failed one are never needed: the run ends there.
            if (outcome.error) failedAt_ = std::min(failedAt_, index);
            outcomes_.insert_or_assign(index, std::move(outcome));
            ++progressChanges_;
        }
        changed_.notify_all();
    }
}

}  // namespace kotovane
