/*
 * Opens a path, checks through the open descriptor that it is a regular file, and copies a bounded
 * number of bytes into a string. Both public functions share one pread loop; they differ in where
 * it starts and in how trouble is reported, one by a status or an exception, the other by an empty
 * string. Type and size come from the descriptor, so replacing the path meanwhile does not change
 * which file is read.
 */
#include "core/BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/Errors.h"
#include "core/UniqueFd.h"

namespace kotovane {

namespace {

// Reads from fd at offset until the end or until buffer holds limit bytes.
// errno of a failure, else 0.
int readInto(int fd, off_t offset, std::size_t limit, std::string& buffer) {
    buffer.clear();
    std::size_t size = 0;
    for (;;) {
        // Full: stop at the limit or double. With a limit of 100001 the buffer becomes 65536, then
        // 100001 bytes; a limit of 0 returns before any read.
        if (size == buffer.size()) {
            if (size >= limit) return 0;
            buffer.resize(std::min(limit, std::max<std::size_t>(size * 2, 65536)));
        }
        const ssize_t n = ::pread(fd, buffer.data() + size, buffer.size() - size,
                                  offset + static_cast<off_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            buffer.clear();
            return errno;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes that resize added beyond what was read.
    buffer.resize(size);
    return 0;
}

}  // namespace

FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    FileRead result;
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const UniqueFd fd = UniqueFd::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        if (errno == ENOENT) return result;
        throw PlatformError::fromErrno("ファイルを開くことが", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw PlatformError::fromErrno("ファイルを確認", path, errno);
    if (!S_ISREG(info.st_mode)) {
        result.status = FileReadStatus::notRegular;
        return result;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        result.status = FileReadStatus::tooLarge;
        return result;
    }
    // One byte past the limit shows a file that grew beyond it since fstat.
    if (int err = readInto(fd.get(), 0, maxBytes + 1, result.bytes))
        throw PlatformError::fromErrno("ファイルを読み込み", path, err);
    result.status =
        result.bytes.size() > maxBytes ? FileReadStatus::tooLarge : FileReadStatus::read;
    if (result.status == FileReadStatus::tooLarge) result.bytes.clear();
    return result;
}

std::string readFileTail(const std::filesystem::path& path, std::size_t maxBytes) {
    std::string bytes;
    const UniqueFd fd = UniqueFd::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return bytes;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    // With 1000 bytes and a maxBytes of 300 reading starts at 700, which may be inside a line or a
    // UTF-8 sequence.
    const off_t offset = size > maxBytes ? static_cast<off_t>(size - maxBytes) : 0;
    if (readInto(fd.get(), offset, maxBytes, bytes) != 0) bytes.clear();
    return bytes;
}

}  // namespace kotovane
