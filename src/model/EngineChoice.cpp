// The window's choice of recognition engine and the models it can add.
#include "core/Errors.h"
#include "jobs/Failure.h"
#include "model/TranscribeModel.h"
#include "models/ModelFolder.h"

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
    try {
        for (EngineStatus& status : engines_->describe()) {
            if (status.name == kWhisperEngine) return std::move(status.models);
        }
    } catch (const std::exception&) {
        // No catalogue: nothing to offer; the engine's own run says why.
    }
    return {};
}

void TranscribeModel::addModel() {
    OpenFileRequest request;
    request.allowedTypes = {{"whisper.cpp のモデル", {"bin", "gguf"}}};
    const auto chosen = panels_->getOpenFile(request);
    if (!chosen) return;
    publishing([&] {
        try {
            const ModelEntry& entry = engines_->folder().importModel(*chosen, engines_->catalog());
            noticeError_.reset();
            notice_ = "モデル " + entry.name + " を追加しました";
        } catch (...) {
            noticeError_ = describeFailure(std::current_exception());
        }
    });
    emit modelsChanged();
}

}  // namespace kotovane
