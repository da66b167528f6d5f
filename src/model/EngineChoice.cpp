// The window's choice of recognition engine and the models it can add.
#include "core/Errors.h"
#include "jobs/Failure.h"
#include "model/TranscribeModel.h"
#include "models/ModelFolder.h"
#include "store/FileUrl.h"

namespace kotovane {

void TranscribeModel::setEngineChoice(std::string choice) {
    if (choice == engineChoice_) return;
    engineChoice_ = std::move(choice);
    emit engineChoiceChanged();
}

std::optional<std::string> TranscribeModel::engineUnavailableReason() const {
    std::optional<EngineChoice> chosen;
    if (engineChoice_ == kPocketSphinxEngine) {
        chosen = EngineChoice{std::string(kPocketSphinxEngine), std::nullopt};
    } else if (engineChoice_.starts_with(kWhisperEngine)) {
        chosen = EngineChoice{std::string(kWhisperEngine), std::nullopt};
    }
    return engines_->unavailableReason(language_, chosen);
}

std::vector<ModelStatus> TranscribeModel::whisperModels() const {
    // Without a catalogue the list is empty; the engine's own run says why.
    return engines_->whisperStatus().models;
}

void TranscribeModel::addModel() {
    if (addingModel_) return;
    OpenFileRequest request;
    request.allowedTypes = {{"whisper.cpp のモデル", {"bin", "gguf"}}};
    const auto chosen = panels_->getOpenFile(request);
    if (!chosen) return;
    if (modelCopy_.joinable()) modelCopy_.join();  // the last copy has already reported
    publishing([&] {
        noticeError_.reset();
        notice_ = "モデルを追加しています：" + chosen->filename().string();
    });
    addingModel_ = true;
    emit addingModelChanged();
    modelCopy_ = std::jthread([this, engines = engines_, file = *chosen](std::stop_token stop) {
        std::optional<std::string> name, error;
        try {
            name = engines->folder().importModel(file, engines->catalog(), stop).name;
        } catch (const CancellationError&) {
        } catch (...) {
            error = describeFailure(std::current_exception());
        }
        // Posted to the main thread; dropped if the model is gone by then (it joins this
        // thread before it goes, so the post itself never sees a dead object).
        QMetaObject::invokeMethod(
            this, [this, name, error, file] { finishAddingModel(file, name, error); },
            Qt::QueuedConnection);
    });
}

void TranscribeModel::finishAddingModel(const std::filesystem::path& file,
                                        std::optional<std::string> name,
                                        std::optional<std::string> error) {
    publishing([&] {
        if (name) {
            noticeError_.reset();
            notice_ = "モデル " + *name + " を追加しました";
        } else if (error) {
            notice_ = welcomeText();
            noteRefusal(fileURLFromPath(file), "モデルとして追加できませんでした", *error);
        } else {
            notice_.clear();
        }
    });
    addingModel_ = false;
    emit addingModelChanged();
    if (name) emit modelsChanged();
}

}  // namespace kotovane
