// What both whisper.cpp engines (the bundled kotovane-whisper and a user's whisper-cli) do
// alike with their model: the languages it serves, its download and the check of its file.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "speech/Recognizer.h"
#include "speechmodels/ModelCatalog.h"
#include "speechmodels/ModelFolder.h"

namespace kotovane {

// The locale the model serves for language ("en", "en_US.UTF-8", "ja-JP" …): "en-US" for
// English, "ja-JP" for Japanese unless the model is English-only; nullopt otherwise.
std::optional<std::string> whisperLocale(const ModelEntry& model, std::string_view language);

// Throws TranscribeError naming the model and the locale when the model cannot serve it.
void requireWhisperLocale(const ModelEntry& model, const std::string& locale);

// Downloads the model from url into folder unless it is installed there (its progress as
// status text through onStatus; offline, the error says how to import a model instead),
// then checks its file (checkWhisperModelFile). Blocks for the download; the stop ends
// it with CancellationError. Throws PlatformError, TranscribeError.
void installWhisperModel(const ModelEntry& model, const std::string& url, const ModelFolder& folder,
                         std::stop_token stop, const PreparationReport& onStatus);

// Throws PlatformError when the installed model's file cannot be opened, TranscribeError
// (naming the file and how to remove it) when it is no ggml or gguf model.
void checkWhisperModelFile(const ModelEntry& model, const ModelFolder& folder);

}  // namespace kotovane
