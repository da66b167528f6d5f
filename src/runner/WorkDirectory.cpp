#include "runner/WorkDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/Errors.h"
#include "core/Uuid.h"

namespace kotovane {

namespace {

constexpr const char* kOwnerFile = "owner";

// "<pid> <start time>" of a process, the start time in clock ticks since boot as
// /proc gives it (so that a pid handed to a new process is not mistaken for the old
// one); empty when the process does not exist.
std::string processIdentity(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return {};
    // The command name in parentheses may hold anything; the fields follow its end.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 22 (starttime) is the 20th after the name.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    if (!fields) return {};
    return std::to_string(pid) + " " + field;
}

// Writes text to a new file; false when anything fails.
bool writeNewFile(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

}  // namespace

WorkDirectory::WorkDirectory(const std::filesystem::path& parent)
    : path_(parent / (std::string(applicationId()) + "-" + Uuid::random().string())) {
    // mkdir never follows a link in its last component and fails on any existing
    // entry, so nobody can slip a directory of their own in under this name.
    if (::mkdir(path_.c_str(), 0700) != 0) {
        throw PlatformError::fromErrno("作業フォルダを作成", path_, errno);
    }
    const std::string owner = processIdentity(static_cast<long>(::getpid()));
    if (owner.empty() || !writeNewFile(path_ / kOwnerFile, owner + "\n")) {
        const int err = owner.empty() ? ENOENT : errno;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        throw PlatformError::fromErrno("作業フォルダに書き込み", path_ / kOwnerFile, err);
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

int WorkDirectory::reclaimAbandoned(const std::filesystem::path& parent) {
    const std::string prefix = std::string(applicationId()) + "-";
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        if (name.rfind(prefix, 0) != 0 || !Uuid::parse(name.substr(prefix.size()))) continue;
        struct stat info {};
        // Only a real directory of this user's: never a link, never someone else's.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        const int fd = ::open((path / kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // an older version's, or one being made right now
        char text[64] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) continue;
        std::string owner(text, static_cast<std::size_t>(n));
        while (!owner.empty() && owner.back() == '\n') owner.pop_back();
        const long pid = std::strtol(owner.c_str(), nullptr, 10);
        if (pid <= 0 || processIdentity(pid) == owner) continue;  // still running
        std::error_code ignored;
        if (std::filesystem::remove_all(path, ignored) > 0 && !ignored) ++removed;
    }
    return removed;
}

}  // namespace kotovane
