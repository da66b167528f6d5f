// The one way from a worker thread to the thread that owns a JobController (its
// owner thread): closures handed over through the host's post function, either waited
// for (call: a saved window, the recording of a new job) or not (post: a worker's end;
// and through a LatestReport, progress and speaker phases, of which only the newest
// counts).
//
// Ownership: made by the controller on its owner thread and shared with its worker
// threads. Locking: mutex_ guards closed_ and every pending call's done flag. close()
// and the run of every handed-over closure happen on the owner thread, so a closure
// that finds the bridge open may use the controller: the controller closes the bridge
// before it goes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kotovane {

class OwnerBridge : public std::enable_shared_from_this<OwnerBridge> {
  public:
    // Runs a closure on the owner thread, later and in the order of the calls. Called
    // on worker threads; must not block for long and must not run the closure itself.
    // It may drop the closure (the host is going away); a call waiting for that
    // closure then goes on waiting until close(), which the owner thread does before
    // it lets go of the controller.
    using Post = std::function<void(std::function<void()>)>;

    explicit OwnerBridge(Post post);

    // Worker thread: hands fn over and blocks until it has run on the owner thread
    // (true) or the bridge was closed before it could (false: fn never runs). Never
    // call it on the owner thread. fn must not throw.
    bool call(std::function<void()> fn);
    // Any thread: hands fn over without waiting; dropped when the bridge is closed
    // before it runs.
    void post(std::function<void()> fn);

    // Owner thread: from now on every handed-over closure is dropped, and every
    // waiting call returns false at once.
    void close();

  private:
    struct Pending {
        bool done = false;  // guarded by mutex_
    };

    // Under mutex_: hands the closure over unless closed.
    bool enqueue(std::function<void()> fn, std::shared_ptr<Pending> pending);

    Post post_;
    std::mutex mutex_;
    std::condition_variable changed_;  // notified when a pending call is done or on close
    bool closed_ = false;              // guarded by mutex_
};

// Reports of which only the newest counts (a run's progress, its speaker phase), handed
// to the owner thread without waiting: the newest goes into a slot, and one closure at a
// time is posted to take the slot's content there. A report that comes while that
// closure still waits replaces the older one, so a slow owner (a terminal that reads
// slowly) neither holds up the worker nor lets the queue grow.
//
// Ownership: one per worker, used by that worker's thread only; the slot is shared with
// the posted closure. Locking: the slot's mutex guards latest, which is set exactly
// while a closure that will take it is on its way (once the bridge is closed, none is:
// the report stays in the slot and goes with it).
template <typename Report>
class LatestReport {
  public:
    // Worker thread: keeps report as the newest and, unless a closure is on its way,
    // posts one that hands the newest to deliver on the owner thread.
    template <typename Deliver>
    void post(OwnerBridge& bridge, Report report, Deliver deliver) {
        bool first = false;
        {
            std::lock_guard lock(slot_->mutex);
            first = !slot_->latest.has_value();
            slot_->latest = std::move(report);
        }
        if (!first) return;  // the waiting closure takes this one
        bridge.post([slot = slot_, deliver = std::move(deliver)] {
            std::optional<Report> newest;
            {
                std::lock_guard lock(slot->mutex);
                newest.swap(slot->latest);
            }
            if (newest) deliver(*newest);
        });
    }

  private:
    struct Slot {
        std::mutex mutex;
        std::optional<Report> latest;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace kotovane
