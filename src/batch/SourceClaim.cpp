/*
 * Derives a stable id from a recording's source URL and uses it to name a small index file that
 * holds the id of the job last recorded for that source. Writer and reader build the path through
 * the same function, so separate processes agree on it without shared memory. Loading the job is a
 * second step, from the recorded id to its JSON file, which may be gone by then.
 */
#include "batch/SourceClaim.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/PendingFile.h"
#include "store/JobJson.h"
#include "store/JobStore.h"

namespace kotovane::batch {

namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits, from the given offset basis.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

fs::path indexPath(const fs::path& jobsDirectory, std::string_view sourceURL) {
    return jobsDirectory / "batch" / "sources" / claimIdFor(sourceURL).string();
}

std::optional<std::string> readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

}  // namespace

Uuid claimIdFor(std::string_view sourceURL) {
    const std::uint64_t high = fnv1a(sourceURL, 0xcbf29ce484222325ULL);
    // The second pass starts from a basis mixed with high, so the two halves differ although they
    // hash the same text.
    const std::uint64_t low = fnv1a(sourceURL, 0x84222325cbf29ce4ULL ^ high);
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        // The top byte comes first: i = 0 shifts by 56, i = 7 by 0. Hosts of either byte order
        // therefore derive the same id.
        bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC variant
    return Uuid(bytes);
}

std::optional<Uuid> recordedJobFor(const fs::path& jobsDirectory, std::string_view sourceURL) {
    auto text = readSmallFile(indexPath(jobsDirectory, sourceURL));
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return Uuid::parse(*text);
}

void recordJobFor(const fs::path& jobsDirectory, std::string_view sourceURL, const Uuid& job) {
    const fs::path path = indexPath(jobsDirectory, sourceURL);
    std::error_code error;
    // The error is dropped because a missing folder makes the write below fail anyway.
    fs::create_directories(path.parent_path(), error);
    writeFileAtomically(path, job.string() + "\n", 0600);
}

std::optional<Job> readJobFile(const fs::path& jobsDirectory, const Uuid& id) {
    auto bytes = readSmallFile(jobsDirectory / (id.string() + ".json"));
    if (!bytes) return std::nullopt;
    auto job = decodeJob(*bytes);
    // A file that holds another job's id counts as missing, so a renamed copy is not taken for
    // this job.
    if (!job || job->id != id) return std::nullopt;
    return job;
}

}  // namespace kotovane::batch
