// The layout of a whisper.cpp model file read without trusting it: every size the file
// gives is checked against what whisper.cpp can load before anything that size is
// made, so a damaged file is refused here rather than aborting, hanging or exhausting
// the memory of the process that loads it. Plain functions; any thread; blocking I/O
// on the descriptor given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "speechmodels/ModelCatalog.h"

namespace kotovane {

// The dimensions a whisper.cpp speech model gives in its header.
struct WhisperModelShape {
    std::int32_t vocabulary = 0;
    std::int32_t audioContext = 0;
    std::int32_t audioState = 0;
    std::int32_t audioHeads = 0;
    std::int32_t audioLayers = 0;
    std::int32_t textContext = 0;
    std::int32_t textState = 0;
    std::int32_t textHeads = 0;
    std::int32_t textLayers = 0;
    std::int32_t mels = 0;
    std::int32_t fileType = 0;
};

// What checkModelFile found: ok, with the shape of a speech model; or why the file
// cannot be loaded (in Japanese, without the path).
struct ModelCheck {
    bool ok = false;
    std::string why;
    std::optional<WhisperModelShape> shape;  // a speech model that passed
};

// Reads the file open at fd (size bytes) as a model of that kind, from its start: for
// speech, the header (the dimensions of a whisper model), the mel filters, the
// vocabulary; for voice activity, the header of whisper.cpp's Silero detector; then the
// header of every tensor, its data skipped, ending exactly at the end of the file with
// the number of tensors the model's layers need. Throws PlatformError (path named) when
// the file cannot be read.
ModelCheck checkModelFile(int fd, std::uint64_t size, ModelKind kind, const std::string& path);

}  // namespace kotovane
