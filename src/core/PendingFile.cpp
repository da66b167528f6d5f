/*
 * Carries a new file from an open descriptor to its final name. The constructor opens it unnamed
 * or, failing that, under a random hidden name; write appends to it; publish flushes the data,
 * gives the file its name by link or rename, then closes it and flushes the folder. The member
 * named_ records whether a hidden name exists on disk, and the destructor relies on it to clean
 * up, so each step that creates or uses up that name must keep it in step.
 */
#include "core/PendingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "core/Errors.h"
#include "core/WriteAll.h"

namespace kotovane {

namespace {

namespace fs = std::filesystem;

fs::path folderOf(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// A hidden name for a temporary file beside target, without the target's extension at
// its end (so that a job loader never picks up a leftover one).
fs::path temporaryPath(const fs::path& target) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    std::uint64_t value = engine();
    for (char& c : suffix) {
        // The lowest base 36 digit comes first: a value of 37 would give "11000000".
        c = digits[value % 36];
        value /= 36;
    }
    return hiddenSibling(target, "." + suffix + ".tmp");
}

}  // namespace

fs::path hiddenSibling(const fs::path& target, std::string_view suffix) {
    constexpr std::size_t kNameMax = 255;
    std::string name = target.filename().string();
    // The 1 is for the leading dot. The 13 bytes of a temporary suffix leave room for 241 bytes of
    // name. If that name is all three-byte characters, byte 241 is a continuation byte, so the cut
    // moves back to 240.
    const std::size_t room = kNameMax - 1 - std::min(suffix.size(), kNameMax - 1);
    if (name.size() > room) {
        std::size_t cut = room;
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return target.parent_path() / ("." + name + std::string(suffix));
}

PendingFile::PendingFile(fs::path target, mode_t mode) : target_(std::move(target)) {
    fd_ = UniqueFd::open(folderOf(target_), O_TMPFILE | O_RDWR, mode);
    // Skipped when the unnamed open worked. A taken name is retried with a new one, at most 17
    // tries in all; other errors throw at once.
    for (int attempt = 0; !fd_; ++attempt) {
        fs::path candidate = temporaryPath(target_);
        fd_ = UniqueFd::open(candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd_) {
            named_ = std::move(candidate);
        } else if (errno != EEXIST || attempt >= 16) {
            throw PlatformError::fromErrno("一時ファイルを作成", candidate, errno);
        }
    }
}

PendingFile::~PendingFile() {
    // Covers a failed write, a taken target, and a published link, where the hidden name is a
    // second name for the same file. An unnamed file vanishes with its descriptor.
    if (named_) ::unlink(named_->c_str());
}

const fs::path& PendingFile::shownPath() const {
    return named_ ? *named_ : target_;
}

void PendingFile::write(std::string_view bytes) {
    if (int err = writeAll(fd_.get(), bytes))
        throw PlatformError::fromErrno("ファイルに書き込み", shownPath(), err);
}

bool PendingFile::publish(bool replace) {
    // The data must reach the disk before the name does, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd_.get()) != 0)
        throw PlatformError::fromErrno("ファイルをディスクに保存", shownPath(), errno);
    if (!named_) {
        // Following this /proc link is what lets linkat give a name to a file that has none.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        if (!replace) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) !=
                0) {
                // linkat refuses an existing name by itself, so there is no gap between checking
                // and creating.
                if (errno == EEXIST) return false;
                throw PlatformError::fromErrno("書き出すことが", target_, errno);
            }
            return closeAndSync();
        }
        // A name of its own for the moment of the rename.
        for (int attempt = 0; !named_; ++attempt) {
            // linkat cannot replace an existing target, but rename can, and rename needs a source
            // name.
            fs::path candidate = temporaryPath(target_);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                named_ = std::move(candidate);
            } else if (errno != EEXIST || attempt >= 16) {
                throw PlatformError::fromErrno("一時ファイルを作成", candidate, errno);
            }
        }
    }
    if (replace) {
        if (::rename(named_->c_str(), target_.c_str()) != 0)
            throw PlatformError::fromErrno("ファイルを置き換え", target_, errno);
        // The rename used up the hidden name, so the destructor must not unlink it.
        named_.reset();
    } else if (::link(named_->c_str(), target_.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw PlatformError::fromErrno("書き出すことが", target_, errno);
    }
    return closeAndSync();
}

bool PendingFile::closeAndSync() {
    // The target already has its new name here, so an exception from this point on does not undo
    // the publishing.
    if (int err = fd_.close()) throw PlatformError::fromErrno("ファイルに書き込み", target_, err);
    // The new name lasts only once the folder itself is on disk.
    const fs::path directory = folderOf(target_);
    const UniqueFd dirFd = UniqueFd::open(directory, O_RDONLY | O_DIRECTORY);
    if (!dirFd) throw PlatformError::fromErrno("フォルダをディスクに保存", directory, errno);
    if (::fsync(dirFd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        // EINVAL / ENOTSUP: the file system cannot flush a directory; nothing to wait for.
        throw PlatformError::fromErrno("フォルダをディスクに保存", directory, errno);
    }
    return true;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    PendingFile file(path, mode);
    file.write(bytes);
    file.publish(true);
}

}  // namespace kotovane
