// The catalogue of the speech models that can be downloaded: their names, files,
// addresses, sizes and checksums. Plain values; any thread; nothing blocks but load().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kotovane {

// What a model is for: recognising speech, or finding where speech is (whisper.cpp's
// voice-activity detector), which no job may be given as its recogniser.
enum class ModelKind { speech, voiceActivity };

struct ModelEntry {
    std::string name;  // "base"
    std::string file;  // "ggml-base.bin": a plain file name, installed as Models/<file>
    std::string url;   // absolute, or relative to the base address
    std::uint64_t size = 0;
    std::optional<std::string> sha1;     // lower-case hex
    std::optional<std::string> sha256;   // lower-case hex
    ModelKind kind = ModelKind::speech;  // "kind": "voice-activity" in the catalogue
    // An English-only model ("base.en").
    bool englishOnly() const { return std::string_view(name).ends_with(".en"); }
};

class ModelCatalog {
  public:
    // Where relative addresses point unless KOTOVANE_MODEL_URL says otherwise.
    static constexpr std::string_view defaultBaseUrl =
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

    // The catalogue shipped with the program.
    static ModelCatalog builtIn();
    // The file named by KOTOVANE_MODEL_CATALOG when it is set, else builtIn(), with the
    // base address of KOTOVANE_MODEL_URL when that is set. Throws PlatformError naming
    // the file when it cannot be read or is not a catalogue.
    static ModelCatalog load();

    // A JSON array of objects with the members name, file, url, size and sha1 and/or
    // sha256, and optionally kind ("speech", the default, or "voice-activity"); other
    // members are ignored. nullopt, with the reason in why, when the
    // bytes are not one: a member missing or of the wrong type, a file name with a
    // folder in it, a checksum that is not hex of its length, a name given twice.
    static std::optional<ModelCatalog> parse(std::string_view json, std::string& why);

    const std::vector<ModelEntry>& entries() const noexcept { return entries_; }
    // The entry of that name, or nullptr.
    const ModelEntry* find(std::string_view name) const;
    // The entry whose size is exactly size, or nullptr (sizes tell the models apart).
    const ModelEntry* findBySize(std::uint64_t size) const;

    const std::string& baseUrl() const noexcept { return baseUrl_; }
    void setBaseUrl(std::string base);
    // The entry's absolute address: its url when that has a scheme, else the base
    // address joined with it.
    std::string urlOf(const ModelEntry& entry) const;

  private:
    std::vector<ModelEntry> entries_;
    std::string baseUrl_{defaultBaseUrl};
};

}  // namespace kotovane
