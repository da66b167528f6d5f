// The attributes of a source file that tell whether it changed since its job was made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "store/Job.h"

namespace kotovane {

struct ProbeResult;  // audio/AudioExtractor.h

// A file's size and content-modification date, each absent when the file system does
// not report it. Compared exactly: two absent values are equal, an absent and a present
// one differ.
struct SourceAttributes {
    std::optional<std::int64_t> size;  // bytes; present for regular files only
    std::optional<Date> modified;      // st_mtim as a Date, with its nanoseconds

    friend bool operator==(const SourceAttributes&, const SourceAttributes&) = default;
};

// stat() of the file, following links as opening it does. Blocks on file I/O; any
// thread. Throws PlatformError("元のファイルの情報を読み取りできません: <path>（…）").
SourceAttributes readSourceAttributes(const std::filesystem::path& file);

// A new job over the file, as one is recorded when a recording is opened: a random id,
// the file's URL and attributes, the given length and language, created now, at
// checkpoint 0. Everything else keeps its default.
Job newJobFor(const std::filesystem::path& file, const SourceAttributes& attributes, double length,
              std::string language);

// A source as the check of its opening found it: its path and the opened, measured
// media. Handed to the first run of the job made from it, so that the run neither
// converts the job's URL nor reads the file's attributes nor probes it again.
struct MeasuredSource {
    std::filesystem::path path;
    std::shared_ptr<const ProbeResult> probe;  // never null
};

// The attributes a job recorded when it was made.
inline SourceAttributes sourceAttributesOf(const Job& job) {
    return {job.sourceSize, job.sourceModified};
}

}  // namespace kotovane
