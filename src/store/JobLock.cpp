#include "store/JobLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/Errors.h"

namespace kotovane {

namespace {

// A lock file by its device and inode, however its path is spelled.
using FileKey = std::pair<dev_t, ino_t>;

std::mutex gRegistryMutex;
std::set<FileKey> gHeld;  // guarded by gRegistryMutex: lock files held here

}  // namespace

std::filesystem::path JobLock::pathFor(const std::filesystem::path& directory, const Uuid& id) {
    // Hidden and without the ".json" extension, so that the loader never reads it.
    // Appended piece by piece: GCC 12 at -O3 takes "." + string for an overlapping copy.
    std::string name = ".";
    name += id.string();
    name += ".lock";
    return directory / name;
}

bool JobLock::isHeld(const std::filesystem::path& directory, const Uuid& id) {
    const std::filesystem::path path = pathFor(directory, id);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A link in its place counts as a holder, as for JobLock itself.
    if (fd < 0) return errno == ELOOP;
    int locked;
    do {
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const bool held = locked != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // and with it the shared lock
    return held;
}

JobLock::JobLock(const std::filesystem::path& directory, const Uuid& id)
    : path_(pathFor(directory, id)) {
    // An owner removes the file while it holds the lock; whoever locked the old file
    // meanwhile holds nothing and tries again with a new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == ELOOP) {
            // A link in the lock file's place is no lock of ours to take or to remove.
            throw JobInUseError();
        }
        if (fd < 0) {
            // Nothing can be written there: the save or removal fails with its own message.
            if (errno == EROFS || errno == EACCES || errno == EPERM || errno == ENOENT ||
                errno == ENOTDIR)
                return;
            throw PlatformError::fromErrno("作業のロックファイルを作成", path_, errno);
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) throw JobInUseError();
            throw PlatformError::fromErrno("作業をロック", path_, err);
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && opened.st_nlink > 1) {
            // A second name for the file (a hard link made by someone): not ours.
            ::close(fd);
            throw JobInUseError();
        }
        if (::fstat(fd, &opened) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            fd_ = fd;
            key_ = {opened.st_dev, opened.st_ino};
            const std::lock_guard guard(gRegistryMutex);
            gHeld.insert({opened.st_dev, opened.st_ino});
            return;
        }
        ::close(fd);
    }
    throw JobInUseError();
}

JobLock::~JobLock() {
    if (fd_ < 0) return;
    {
        const std::lock_guard guard(gRegistryMutex);
        gHeld.erase(key_);
    }
    // Only the file this lock holds: one put in its place since belongs to another
    // holder, whose lock would go with it.
    struct stat named {};
    if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == key_.first &&
        named.st_ino == key_.second)
        ::unlink(path_.c_str());
    ::close(fd_);  // releases the lock
}

bool JobLock::heldHere(const std::filesystem::path& directory, const Uuid& id) {
    struct stat named {};
    if (::lstat(pathFor(directory, id).c_str(), &named) != 0) return false;
    const std::lock_guard guard(gRegistryMutex);
    return gHeld.count({named.st_dev, named.st_ino}) > 0;
}

}  // namespace kotovane
