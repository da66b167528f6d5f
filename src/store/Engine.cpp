/*
 * Turns an engine choice into one word and back. Parsing compares with the names engineName gives,
 * so both directions share one spelling.
 */
#include "store/Engine.h"

namespace kotovane {

std::string_view engineName(Engine engine) noexcept {
    switch (engine) {
        case Engine::pocketSphinx:
            return "pocketsphinx";
        case Engine::whisper:
            break;
    }
    return "whisper";
}

std::optional<Engine> parseEngine(std::string_view name) noexcept {
    // An engine left out of this list could be written but not read back.
    for (Engine engine : {Engine::pocketSphinx, Engine::whisper}) {
        if (name == engineName(engine)) return engine;
    }
    return std::nullopt;
}

std::string formatEngineChoice(const EngineChoice& choice) {
    std::string text(engineName(choice.engine));
    if (choice.engine == Engine::whisper && choice.model) text += "/" + *choice.model;
    return text;
}

std::optional<EngineChoice> parseEngineChoice(std::string_view text) {
    // Without a slash, npos makes substr take the whole text. Only the first slash splits:
    // "whisper/a/b" names the model "a/b".
    const auto slash = text.find('/');
    const auto engine = parseEngine(text.substr(0, slash));
    if (!engine) return std::nullopt;
    if (slash == std::string_view::npos) return EngineChoice{*engine, std::nullopt};
    const std::string_view model = text.substr(slash + 1);
    if (*engine != Engine::whisper || model.empty()) return std::nullopt;
    return EngineChoice{*engine, std::string(model)};
}

}  // namespace kotovane
