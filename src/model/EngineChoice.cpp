// The window's choice of recognition engine and the models it can add.
#include "model/TranscribeModel.h"
#include "models/ModelFolder.h"
#include "store/Errors.h"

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
    for (EngineStatus& status : engines_->describe()) {
        if (status.name == kWhisperEngine) return std::move(status.models);
    }
    return {};
}

void TranscribeModel::addModel() {
    if (busy_) return;
    OpenPanelRequest request;
    request.allowedTypes = {{"whisper.cpp のモデル", {"bin", "gguf"}}};
    const auto chosen = panels_->runOpenPanel(request);
    if (!chosen) return;
    try {
        const ModelEntry& entry = engines_->folder().importModel(*chosen, engines_->catalog());
        setError(std::nullopt);
        setMessage("モデル " + entry.name + " を追加しました");
        emit modelsChanged();
    } catch (const TranscribeError& error) {
        setError(error.errorDescription().value_or("モデルを追加できません"));
    } catch (const std::exception& error) {
        setError(localizedDescription(error));
    }
}

}  // namespace kotovane
