// Reading files that another program wrote, without trusting what they turned out to
// be: only regular files, never more than the caller can use. Any thread; blocking I/O.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kotovane {

enum class FileReadStatus {
    read,        // bytes holds the whole file
    missing,     // there is no such file
    notRegular,  // a device, a FIFO, a folder … (never opened for reading)
    tooLarge,    // more than the limit
};

struct FileRead {
    FileReadStatus status = FileReadStatus::missing;
    std::string bytes;
};

// The whole of path when it is a regular file (links followed) of at most maxBytes.
// Opening never blocks (a FIFO is refused, not waited for) and the read stops at
// maxBytes + 1 however the file grows meanwhile. Throws PlatformError naming path when
// it exists but cannot be opened or read.
FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// The last maxBytes of the regular file path (the whole file when shorter); empty when
// it is missing, no regular file or unreadable. Never throws but std::bad_alloc.
std::string readFileTail(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace kotovane
