// The job file's JSON form: a compact writer of our own and a simdjson reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Job.h"

namespace kotovane {

// Compact JSON, no trailing newline, "/" written as "\/", absent optionals left out.
// Throws PlatformError when a float is not finite; nothing is produced then.
std::string encodeJob(const Job& job);

// A complete Job, or nullopt when the bytes are not a valid job file. Never throws.
std::optional<Job> decodeJob(std::string_view bytes);

// A JSON array of turn objects ("speakers.json"); nullopt when it is not one.
std::optional<std::vector<SpeakerTurn>> decodeTurns(std::string_view bytes);

}  // namespace kotovane
