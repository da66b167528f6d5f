// The tiny whisper.cpp model of the tests that run the real whisper.cpp: random weights
// in a one-layer network and the real multilingual vocabulary, written at test time
// (make-whisper-model.py), and the offsets of its header's fields. For targets declared
// with kotovane_whisper_test_model.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kotovane::test {

// Whether the vocabulary the model needs is there (the tests skip without it).
inline bool canWriteWhisperModel() {
    return std::filesystem::exists(KOTOVANE_WHISPER_TOKENIZER);
}

// Writes the model to target; false when the writer failed.
inline bool writeWhisperModel(const std::filesystem::path& target) {
    const std::string command = std::string("python3 '") + KOTOVANE_WHISPER_MODEL_WRITER + "' '" +
                                KOTOVANE_WHISPER_TEST_MODEL + "' '" + KOTOVANE_WHISPER_TOKENIZER +
                                "' '" + target.string() + "'";
    return std::system(command.c_str()) == 0;
}

// Byte offsets in the model's file, as whisper.cpp reads it: eleven dimensions after
// the magic, the mel filters (80 × 201 floats after their two sizes), the vocabulary
// (a count, then a length and the bytes of each token), then the tensors.
inline constexpr std::uint64_t kTextContextAt = 4 * 6;
inline constexpr std::uint64_t kAudioHeadsAt = 4 * 4;
inline constexpr std::uint64_t kFileTypeAt = 4 * 11;
inline constexpr std::uint64_t kVocabularyCountAt = 4 * 12 + 8 + 80 * 201 * 4;

// Where the first tensor's header starts: past every token of the vocabulary.
inline std::uint64_t firstTensorAt(const std::filesystem::path& model) {
    std::ifstream in(model, std::ios::binary);
    in.seekg(std::streamoff(kVocabularyCountAt));
    std::int32_t count = 0;
    in.read(reinterpret_cast<char*>(&count), 4);
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t length = 0;
        in.read(reinterpret_cast<char*>(&length), 4);
        in.seekg(length, std::ios::cur);
    }
    return std::uint64_t(in.tellg());
}

// Overwrites the 32-bit field at offset with value.
inline void patchField(const std::filesystem::path& file, std::uint64_t offset,
                       std::int32_t value) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out.write(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace kotovane::test
