// The one way from a worker thread to the thread that owns a JobController (its
// owner thread): closures handed over through the host's post function, either waited
// for (the runner's reports, the opening's recording step) or not (a worker's end).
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

namespace kotovane {

class OwnerBridge : public std::enable_shared_from_this<OwnerBridge> {
  public:
    // Runs a closure on the owner thread, later and in the order of the calls. Called
    // on worker threads; must not block for long and must not run the closure itself.
    // It may drop the closure (the host is going away); a waiting call then waits
    // until close().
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

}  // namespace kotovane
