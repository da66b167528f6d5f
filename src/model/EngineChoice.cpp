// The window's choice of recognition engine and the speech models it can add.
#include "core/Errors.h"
#include "jobs/Failure.h"
#include "model/TranscribeModel.h"
#include "speechmodels/ModelFolder.h"
#include "store/FileUrl.h"

namespace kotovane {

void TranscribeModel::setEngineChoice(std::optional<EngineChoice> choice) {
    if (choice == engineChoice_) return;
    engineChoice_ = std::move(choice);
    emit engineChoiceChanged();
}

std::optional<std::string> TranscribeModel::engineUnavailableReason() const {
    const auto gap = SpeechEngines::unavailable(language_, engineChoice_, whisper_);
    if (!gap) return std::nullopt;
    switch (gap->kind) {
        case EngineGap::Kind::englishOnly:
            return "内蔵の PocketSphinx は英語だけです。日本語には whisper.cpp を選んでください";
        case EngineGap::Kind::noWhisperProgram:
            return gap->detail + "。" + whisperInstallAdvice();
        case EngineGap::Kind::other:
            break;
    }
    return gap->detail;
}

bool TranscribeModel::refreshEngines() {
    // Without a catalogue the list of models is empty; the engine's own run says why.
    EngineStatus whisper = engines_->whisperStatus();
    const auto same = [](const EngineStatus& a, const EngineStatus& b) {
        if (a.available != b.available || a.reason != b.reason || a.missing != b.missing ||
            a.models.size() != b.models.size())
            return false;
        for (std::size_t i = 0; i < a.models.size(); ++i) {
            if (a.models[i].entry.name != b.models[i].entry.name ||
                a.models[i].installed != b.models[i].installed)
                return false;
        }
        return true;
    };
    const bool changed = !same(whisper, whisper_);
    whisper_ = std::move(whisper);
    // The folder may have been made since: watch it once it is there.
    const QString folder = QString::fromStdString(engines_->folder().directory().string());
    if (speechModelsWatch_.directories().isEmpty()) speechModelsWatch_.addPath(folder);
    if (changed) emit speechModelsChanged();
    return changed;
}

void TranscribeModel::addSpeechModel() {
    if (addingSpeechModel_) return;
    OpenFileRequest request;
    request.allowedTypes = {{"whisper.cpp のモデル", {"bin", "gguf"}}};
    const auto chosen = panels_->getOpenFile(request);
    if (!chosen) return;
    if (speechModelCopy_.joinable()) speechModelCopy_.join();  // the last copy has already reported
    publishing([&] {
        noticeError_.reset();
        notice_ = "モデルを追加しています：" + chosen->filename().string();
    });
    addingSpeechModel_ = true;
    emit addingSpeechModelChanged();
    speechModelCopy_ =
        std::jthread([this, engines = engines_, file = *chosen](std::stop_token stop) {
            std::optional<std::string> name, error;
            try {
                name = engines->importModel(file, ModelOrigin::catalogue, stop).name;
            } catch (const CancellationError&) {
            } catch (...) {
                error = describeFailure(std::current_exception());
            }
            // Posted to the main thread; dropped if this object is gone by then (it joins this
            // thread before it goes, so the post itself never sees a dead object).
            QMetaObject::invokeMethod(
                this, [this, name, error, file] { finishAddingSpeechModel(file, name, error); },
                Qt::QueuedConnection);
        });
}

void TranscribeModel::finishAddingSpeechModel(const std::filesystem::path& file,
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
    addingSpeechModel_ = false;
    emit addingSpeechModelChanged();
    if (name) {
        const bool changed = refreshEngines();
        if (!changed) emit speechModelsChanged();  // added again over the same file
        // The files whose run failed before anything was saved (a speech model it could not
        // get, on a first launch) are tried again with the speech model there now.
        std::vector<std::string> again;
        for (const RefusedFile& file : refused_) {
            if (file.ran) again.push_back(file.url);
        }
        if (!again.empty()) {
            dismissNotices();
            for (const std::string& url : again) openFile(url);
        }
    }
}

}  // namespace kotovane
