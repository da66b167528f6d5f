/*
 * Wraps each closure so that it checks closed_ on the owner thread before it runs and reports
 * completion afterwards. call() sleeps on changed_ until its own Pending is done or the bridge
 * closes; post() passes no Pending and returns at once.
 */
#include "jobs/OwnerBridge.h"

#include <utility>

namespace kotovane {

OwnerBridge::OwnerBridge(Post post) : post_(std::move(post)) {}

bool OwnerBridge::enqueue(std::function<void()> fn, std::shared_ptr<Pending> pending) {
    if (closed_) return false;
    // The captured self keeps the bridge alive until the host has run or dropped the closure.
    post_([self = shared_from_this(), fn = std::move(fn), pending = std::move(pending)] {
        {
            std::lock_guard lock(self->mutex_);
            // Closed: a waiting caller was already woken by close().
            if (self->closed_) return;
        }
        // Marks the call done even if fn throws, so that its caller never hangs.
        struct Done {
            OwnerBridge& bridge;
            Pending* pending;
            ~Done() {
                if (pending == nullptr) return;
                {
                    std::lock_guard lock(bridge.mutex_);
                    pending->done = true;
                }
                bridge.changed_.notify_all();
            }
        } done{*self, pending.get()};
        // Runs without mutex_, so fn may itself call post() or close().
        fn();
    });
    return true;
}

bool OwnerBridge::call(std::function<void()> fn) {
    auto pending = std::make_shared<Pending>();
    std::unique_lock lock(mutex_);
    if (!enqueue(std::move(fn), pending)) return false;
    changed_.wait(lock, [&] { return pending->done || closed_; });
    // done decides, not closed_: a closure that ran just before close() still reports true.
    return pending->done;
}

void OwnerBridge::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    enqueue(std::move(fn), nullptr);
}

void OwnerBridge::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace kotovane
