#include "runner/WorkDirectory.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/Errors.h"
#include "core/Uuid.h"

namespace kotovane {

WorkDirectory::WorkDirectory(const std::filesystem::path& parent)
    : path_(parent / (std::string(applicationId()) + "-" + Uuid::random().string())) {
    // mkdir never follows a link in its last component and fails on any existing
    // entry, so nobody can slip a directory of their own in under this name.
    if (::mkdir(path_.c_str(), 0700) != 0) {
        throw PlatformError::fromErrno("作業フォルダを作成", path_, errno);
    }
}

WorkDirectory::~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const char* WorkDirectory::applicationId() noexcept {
    return KOTOVANE_APP_ID;
}

std::filesystem::path WorkDirectory::temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/tmp";
}

}  // namespace kotovane
