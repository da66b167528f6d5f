// The one way from a worker thread into the model: calls posted to the main thread,
// either waited for (the runner's reports, the opening's main-thread step) or not (the
// worker's end). Internal to the model library.
//
// Ownership: made by the model on the main thread and shared by the model's Worker
// and the worker thread; the runner sees it only as a weak RunReceiver.
// Locking: mutex_ guards closed_ and every pending call's done flag. The model pointer
// is read off the main thread only under mutex_ while closed_ is false, which the
// model guarantees keeps it alive (it closes the bridge before it is destroyed); it is
// dereferenced on the main thread only.
#pragma once

#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "runner/TranscriptionRunner.h"

namespace kotovane {

class TranscribeModel;

class ReportBridge final : public RunReceiver, public std::enable_shared_from_this<ReportBridge> {
  public:
    // Main thread.
    explicit ReportBridge(TranscribeModel* model);

    // Worker thread: posts call to the main thread and blocks until it has run there
    // (true) or the bridge was closed before it could (false: the call never runs).
    // Never call it on the main thread. Does not throw; call must not throw.
    bool call(std::function<void(TranscribeModel&)> call);
    // Any thread: posts call to the main thread without waiting; dropped when the
    // bridge is closed before it runs.
    void post(std::function<void(TranscribeModel&)> call);

    // Main thread: from now on every call and post is dropped, and every waiting call
    // returns false at once.
    void close();

    // RunReceiver, on the worker thread: blocking calls of the model's operations.
    void applyJob(const Job& job, const std::string& message) override;
    void updateSpeakerPhase(const SpeakerPhase& phase) override;
    void updateProgress(const RunProgress& progress) override;

  private:
    struct Pending {
        bool done = false;  // guarded by mutex_
    };

    // Under mutex_: queues the closure on the main thread unless closed.
    bool enqueue(std::function<void(TranscribeModel&)> call, std::shared_ptr<Pending> pending);

    std::mutex mutex_;
    std::condition_variable changed_;  // notified when a pending call is done or on close
    bool closed_ = false;              // guarded by mutex_
    QPointer<TranscribeModel> model_;  // set once on the main thread; see above
};

}  // namespace kotovane
