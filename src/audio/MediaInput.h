// The byte source FFmpeg reads a media file through: one descriptor of a regular file,
// opened without blocking, read no further than the size it had when opened, and
// giving up as soon as a stop is requested or a budget of bytes is spent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include <sys/types.h>

#include "core/UniqueFd.h"

struct AVIOContext;
struct AVIOInterruptCB;

namespace kotovane {

// Which file a descriptor reads, and as it was then: a file replaced under its path, or
// written to, compares unequal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Threads: FFmpeg calls the callbacks on the thread that reads through the format
// context, which is the owner's thread; stop may be requested from any thread.
class MediaInput {
  public:
    // Opens file for reading. Anything but a regular file (a FIFO, a device, a
    // directory, a socket) is refused before a byte is read. Throws PlatformError
    // naming the path: the cause of a failed open, or "通常のファイルではありません".
    MediaInput(const std::filesystem::path& file, std::stop_token stop);
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // The context to set as AVFormatContext::pb (the format context must be closed
    // before this object goes), and the interrupt callback to set beside it.
    AVIOContext* context() const noexcept { return context_; }
    AVIOInterruptCB interruptCallback();

    int descriptor() const noexcept { return file_.get(); }
    // The file as it was opened.
    const FileIdentity& identity() const noexcept { return identity_; }
    // The file's size when it was opened; reads end there.
    std::int64_t size() const noexcept { return size_; }
    bool stopRequested() const noexcept { return stop_.stop_requested(); }
    const std::stop_token& stopToken() const noexcept { return stop_; }
    // From now on, reads end with a failure once this many more bytes have been read.
    void limitReads(std::int64_t bytes) noexcept { budget_ = bytes; }
    // Bytes read so far.
    std::int64_t bytesRead() const noexcept { return bytesRead_; }
    // True once reading was refused because the byte budget was spent.
    bool budgetSpent() const noexcept { return budgetSpent_; }

  private:
    static int read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    static int interrupted(void* opaque);

    UniqueFd file_;
    std::stop_token stop_;
    std::int64_t size_ = 0;
    FileIdentity identity_;
    std::int64_t position_ = 0;
    std::optional<std::int64_t> budget_;  // bytes still allowed, when bounded
    bool budgetSpent_ = false;
    std::int64_t bytesRead_ = 0;
    AVIOContext* context_ = nullptr;
};

}  // namespace kotovane
