// The job record: one transcription of one local media file. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Uuid.h"
#include "store/Engine.h"

namespace kotovane {

// Seconds since 2001-01-01 00:00:00 UTC (the job file's date form).
using Date = double;
inline constexpr double kUnixOfReferenceDate = 978307200.0;
// The current time as a Date.
Date dateNow();

// One recognised word or segment; times in seconds of the source.
struct Word {
    double start = 0;
    double end = 0;
    std::string text;
    // Set by the user's corrections (both optional members of the job file's words,
    // which readers that do not know them ignore): the display speaker number the user
    // gave the word's row, and the number of the corrected row it belongs to (the
    // consecutive words with one number always form exactly one row).
    std::optional<std::int64_t> speaker = std::nullopt;
    std::optional<std::int64_t> row = std::nullopt;
    friend bool operator==(const Word&, const Word&) = default;
};

// One stretch attributed to one speaker by diarization.
struct SpeakerTurn {
    double start = 0;
    double end = 0;
    std::int64_t speaker = 0;
    friend bool operator==(const SpeakerTurn&, const SpeakerTurn&) = default;
};

// How a run of a job ended.
enum class RunOutcome { completed, cancelled, failed };

struct Job {
    Uuid id;
    std::string source;  // absolute file URL of the source ("file:///...", percent-encoded)
    std::optional<std::int64_t> sourceSize;
    std::optional<Date> sourceModified;
    double length = 0;
    std::string language;
    bool wantsSpeakers = false;
    Date created = 0;
    std::optional<std::int64_t> speakerCount;
    // The recognition engine ("pocketsphinx", "whisper") and its model ("base") the job
    // was begun with, so that a resume goes on with the same; absent in older files.
    std::optional<EngineName> engine;
    std::optional<std::string> model;
    double checkpoint = 0;
    std::vector<Word> words;
    std::optional<std::vector<SpeakerTurn>> turns;
    std::map<std::int64_t, std::string> names;  // keyed by display speaker number
    // How its last run ended, and why when it failed (optional members of the job file,
    // which readers that do not know them ignore); absent before the first run ends and
    // while a run goes on.
    std::optional<RunOutcome> lastOutcome;
    std::optional<std::string> lastError;

    // checkpoint >= length and (no speakers wanted or turns present).
    bool isFinished() const noexcept {
        return checkpoint >= length && (!wantsSpeakers || turns.has_value());
    }
    // checkpoint / length * 100, for the progress texts; 0 for a zero length.
    double progressPercent() const noexcept {
        return length > 0 ? checkpoint / length * 100.0 : 0.0;
    }
    // "<UUID>.json"
    std::string fileName() const { return id.string() + ".json"; }

    friend bool operator==(const Job&, const Job&) = default;
};

}  // namespace kotovane
