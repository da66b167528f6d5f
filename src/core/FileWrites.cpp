#include "core/FileWrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/Errors.h"
#include "core/PendingFile.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"

namespace kotovane {

namespace {

namespace fs = std::filesystem;

// What path names once its symbolic links are followed, also when the last one names
// nothing yet; path itself when it is no link. Throws PlatformError naming path.
fs::path followLinks(const fs::path& path) {
    fs::path target = path;
    for (int hop = 0;; ++hop) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        if (hop == 40) throw PlatformError::fromErrno("リンク先をたどること", path, ELOOP);
        std::error_code error;
        fs::path next = fs::read_symlink(target, error);
        if (error) throw PlatformError::fromErrno("リンク先をたどること", path, error.value());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

fs::path folderOf(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// Refuses to replace path unless it is a regular file (or nothing) that this user may
// write, as cp without -f: a file its owner made read-only stays (also for root).
void requireReplaceable(const fs::path& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        throw TranscribeError(
            "書き出し先が通常のファイルではないため置き換えません（リンク、"
            "FIFO、フォルダなど）: " +
            path.string());
    if ((info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
        throw PlatformError::fromErrno("書き出し先のファイルに書き込むこと", path, EACCES);
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    PendingFile file(path, mode);
    file.write(bytes);
    file.publish(true);
}

bool writeNewFile(const fs::path& path, std::string_view bytes) {
    PendingFile file(path, 0666);
    file.write(bytes);
    return file.publish(false);
}

void replaceFile(const fs::path& path, std::string_view bytes) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
        requireReplaceable(path, info);
    } else if (errno != ENOENT) {
        throw PlatformError::fromErrno("書き出し先を確認", path, errno);
    }
    // Whatever is put at the name meanwhile is replaced, never followed (rename takes
    // the name itself).
    writeFileAtomically(path, bytes);
}

void writeOutput(const fs::path& path, std::string_view bytes) {
    const fs::path target = followLinks(path);
    struct stat info;
    if (::stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) throw PlatformError::fromErrno("書き出し先を確認", target, errno);
        // A new file, in a folder that must exist: nothing is created on the way.
        const fs::path folder = folderOf(target);
        // Named as the user gave it (a link's missing folder is news about the link).
        if (::stat(folder.c_str(), &info) != 0)
            throw PlatformError::fromErrno("書き出し先を確認", path, errno);
        if (!S_ISDIR(info.st_mode))
            throw PlatformError::fromErrno("書き出し先を確認", path, ENOTDIR);
        return writeFileAtomically(target, bytes);
    }
    if (S_ISREG(info.st_mode)) {
        requireReplaceable(target, info);
        return writeFileAtomically(target, bytes);
    }
    // A device or a pipe takes the bytes as they come; replacing it with a file would
    // take it away from everyone else. (The user named it: a FIFO's open waits for its
    // reader, as any program's would, and a signal ends the wait.)
    UniqueFd fd = UniqueFd::open(target, O_WRONLY | O_NOCTTY);
    if (!fd) throw PlatformError::fromErrno("書き出し先を開くことが", target, errno);
    if (int err = writeAll(fd.get(), bytes)) {
        throw PlatformError::fromErrno("ファイルに書き込み", target, err);
    }
    if (int err = fd.close()) throw PlatformError::fromErrno("ファイルに書き込み", target, err);
}

}  // namespace kotovane
