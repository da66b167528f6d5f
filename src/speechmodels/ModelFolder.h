// The folder of installed speech models, "$XDG_DATA_HOME/Kotovane/Models": which
// models are there, and importing and removing them. Stateless apart from the path;
// every call blocks on file-system I/O and may be made from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

#include "speechmodels/ModelCatalog.h"

namespace kotovane {

// "$KOTOVANE_MODELS_DIR" when it is an absolute path (one copy of the models that the
// nodes of a cluster share), else "$XDG_DATA_HOME/Kotovane/Models", else
// "~/.local/share/Kotovane/Models"; not created.
std::filesystem::path defaultModelsDirectory();

// Whether the first bytes of a file are those of a ggml or gguf model.
bool hasModelMagic(std::string_view firstBytes);

// Where a model to import comes from: the catalogue's own file (verified by the
// catalogue's checksum), or a model of the user's own of the same size (a fine-tuned
// one, say), which the checksums cannot vouch for: its header is checked instead.
enum class ModelOrigin { catalogue, own };

class ModelFolder {
  public:
    explicit ModelFolder(std::filesystem::path directory = defaultModelsDirectory());

    const std::filesystem::path& directory() const noexcept { return directory_; }
    // Models/<file>
    std::filesystem::path pathOf(const ModelEntry& entry) const;
    // Models/<file>.part: a download in progress or interrupted.
    std::filesystem::path partPathOf(const ModelEntry& entry) const;
    // A regular file of the entry's size under its final name.
    bool isInstalled(const ModelEntry& entry) const;

    // Creates the folder with its parents. Throws PlatformError.
    void create() const;

    // Copies a model the user has into the folder under the name of the catalogue entry
    // of the same size, atomically (a temporary file, then one rename), and returns that
    // entry. The file must be a regular file (a FIFO or a device is refused, never waited
    // on); the copy must have the catalogue's checksums, or with ModelOrigin::own a
    // header whisper.cpp can load (checkModelFile). Throws PlatformError when the file
    // cannot be read or written, TranscribeError when it is no ggml/gguf model, matches
    // no entry's size or fails its check, and CancellationError on a stop (no copy is
    // left then, nor after any failure).
    const ModelEntry& importModel(const std::filesystem::path& file, const ModelCatalog& catalog,
                                  ModelOrigin origin = ModelOrigin::catalogue,
                                  std::stop_token stop = {}) const;

    // Removes the model and any partial download of it; true when something was removed.
    // Throws PlatformError.
    bool remove(const ModelEntry& entry) const;

  private:
    std::filesystem::path directory_;
};

}  // namespace kotovane
