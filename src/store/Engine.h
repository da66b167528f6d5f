// The recognition engine as a job, the command line and the window's picker name it:
// the engines this build has, the choice of one with its model, and the name a job file
// records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kotovane {

// A recognition engine of this machine.
enum class Engine { pocketSphinx, whisper };

// The engine's name as a job file, the command line and the window write it:
// "pocketsphinx", "whisper".
std::string_view engineName(Engine engine) noexcept;
// The engine of that name; nullopt for any other text.
std::optional<Engine> parseEngine(std::string_view name) noexcept;

struct EngineChoice {
    Engine engine = Engine::pocketSphinx;
    std::optional<std::string> model;  // whisper's model ("base"); absent for PocketSphinx
    friend bool operator==(const EngineChoice&, const EngineChoice&) = default;
};

// A choice in one word: "pocketsphinx", "whisper" (its model decided when a job runs)
// or "whisper/<model>" ("whisper/base").
std::string formatEngineChoice(const EngineChoice& choice);
// The choice formatEngineChoice wrote; nullopt for any other text (a model for
// PocketSphinx, an empty model name).
std::optional<EngineChoice> parseEngineChoice(std::string_view text);

// The engine a job records. A name this build does not know (another build's) is kept
// as the file has it, so that saving the job again keeps it; running the job refuses it
// by that name.
class EngineName {
  public:
    EngineName(Engine engine) : name_(engineName(engine)) {}  // NOLINT: an engine is its name
    // The name as a job file holds it, whatever it is.
    static EngineName fromFile(std::string name) { return EngineName(std::move(name)); }

    // The engine, when this build has it.
    std::optional<Engine> engine() const noexcept { return parseEngine(name_); }
    const std::string& text() const noexcept { return name_; }

    friend bool operator==(const EngineName&, const EngineName&) = default;
    friend bool operator==(const EngineName& name, std::string_view text) {
        return name.name_ == text;
    }

  private:
    explicit EngineName(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

}  // namespace kotovane
