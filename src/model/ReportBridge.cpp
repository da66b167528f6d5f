#include "model/ReportBridge.h"

#include <QMetaObject>

#include <utility>

#include "model/TranscribeModel.h"

namespace kotovane {

ReportBridge::ReportBridge(TranscribeModel* model) : model_(model) {}

bool ReportBridge::enqueue(std::function<void(TranscribeModel&)> call,
                           std::shared_ptr<Pending> pending) {
    if (closed_) return false;
    TranscribeModel* model = model_.data();
    if (model == nullptr) return false;
    // The model is alive here: it closes the bridge (under mutex_) before it goes.
    // Qt drops the posted closure unrun if the model is destroyed before it runs.
    QMetaObject::invokeMethod(
        model,
        [self = shared_from_this(), call = std::move(call), pending = std::move(pending)] {
            bool open = false;
            {
                std::lock_guard lock(self->mutex_);
                open = !self->closed_;
            }
            TranscribeModel* target = self->model_.data();
            if (!open || target == nullptr) return;  // a waiting caller was woken by close()
            // Marks the call done even if it throws, so that its caller never hangs.
            struct Done {
                ReportBridge& bridge;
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
            call(*target);
        },
        Qt::QueuedConnection);
    return true;
}

bool ReportBridge::call(std::function<void(TranscribeModel&)> call) {
    auto pending = std::make_shared<Pending>();
    std::unique_lock lock(mutex_);
    if (!enqueue(std::move(call), pending)) return false;
    changed_.wait(lock, [&] { return pending->done || closed_; });
    return pending->done;
}

void ReportBridge::post(std::function<void(TranscribeModel&)> call) {
    std::lock_guard lock(mutex_);
    enqueue(std::move(call), nullptr);
}

void ReportBridge::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void ReportBridge::applyJob(const Job& job, const std::string& message) {
    // The caller waits until the closure has run or was dropped, so references to its
    // arguments stay valid for as long as the closure may use them.
    call([&job, &message](TranscribeModel& model) { model.applyJob(job, message); });
}

void ReportBridge::updateSpeakerPhase(const SpeakerPhase& phase) {
    call([&phase](TranscribeModel& model) { model.updateSpeakerPhase(phase); });
}

void ReportBridge::updateProgress(const RunProgress& progress) {
    call([&progress](TranscribeModel& model) { model.updateProgress(progress); });
}

}  // namespace kotovane
