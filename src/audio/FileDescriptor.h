// The one owner of a POSIX file descriptor.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace kotovane {

// Opens on construction (check isOpen(), errno holds the cause) and closes on
// destruction, ignoring errors there. Used by one thread at a time.
class FileDescriptor {
  public:
    FileDescriptor(const std::filesystem::path& path, int flags, mode_t mode = 0)
        : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who then closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

}  // namespace kotovane
