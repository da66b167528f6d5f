// The job file's JSON form: a compact writer of our own and a simdjson reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Job.h"

namespace kotovane {

// All calls may be made from any thread; each thread keeps its own parser buffers.

// Compact JSON, no trailing newline, "/" written as "\/", absent optionals left out.
// Bytes of a string that are not UTF-8 are written as U+FFFD, so the file always reads.
// Throws PlatformError when a float is not finite; nothing is produced then.
std::string encodeJob(const Job& job);

// A complete Job, or nullopt when the bytes are not a valid job file. Never throws.
std::optional<Job> decodeJob(std::string_view bytes);

// Bytes a caller of decodeJobPadded must leave readable after the data.
inline constexpr std::size_t kJsonPadding = 64;
// As decodeJob, without copying: data[size .. size + kJsonPadding) must be readable.
// When the bytes are no job file and reason is given, it receives why, in Japanese.
std::optional<Job> decodeJobPadded(const char* data, std::size_t size,
                                   std::string* reason = nullptr);

// A JSON array of turn objects ("speakers.json"): each needs a number "start" and "end" and an
// integer "speaker"; other members are ignored. nullopt when it is not one. Never throws.
std::optional<std::vector<SpeakerTurn>> decodeTurns(std::string_view bytes);

}  // namespace kotovane
