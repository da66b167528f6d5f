#include "runner/SourceFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/Errors.h"
#include "store/FileUrl.h"

namespace kotovane {

SourceAttributes readSourceAttributes(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throw PlatformError::fromErrno("元のファイルの情報を読み取り", file, errno);
    }
    SourceAttributes attributes;
    if (S_ISREG(info.st_mode)) attributes.size = static_cast<std::int64_t>(info.st_size);
    // Whole seconds first, so the value does not depend on the size of the epoch offset
    // in floating point: the same stat always gives the same Date.
    const auto seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) -
                         static_cast<std::int64_t>(kUnixOfReferenceDate);
    attributes.modified =
        static_cast<double>(seconds) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return attributes;
}

Job newJobFor(const std::filesystem::path& file, const SourceAttributes& attributes, double length,
              std::string language) {
    Job job;
    job.id = Uuid::random();
    job.source = fileURLFromPath(file);
    job.sourceSize = attributes.size;
    job.sourceModified = attributes.modified;
    job.length = length;
    job.language = std::move(language);
    job.created = dateNow();
    job.checkpoint = 0;
    return job;
}

}  // namespace kotovane
