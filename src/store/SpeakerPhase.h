// Progress of speaker separation, as the model publishes it.
#pragma once

#include <optional>

namespace kotovane {

struct SpeakerPhase {
    enum class Kind { matching, preparing, finishing };
    Kind kind = Kind::preparing;
    std::optional<double> percent;  // only for matching; 0...100 when known

    static SpeakerPhase preparing() { return {Kind::preparing, std::nullopt}; }
    static SpeakerPhase matching(std::optional<double> percent = std::nullopt) {
        return {Kind::matching, percent};
    }
    static SpeakerPhase finishing() { return {Kind::finishing, std::nullopt}; }

    friend bool operator==(const SpeakerPhase&, const SpeakerPhase&) = default;
};

}  // namespace kotovane
