// Writing a whole buffer to a descriptor. Any thread.
#pragma once

#include <string_view>

namespace kotovane {

// Writes every byte to fd, going on after short writes and EINTR. Returns 0, or the
// errno of the write that failed (bytes before it may have been written).
int writeAll(int fd, const void* data, std::size_t size) noexcept;
inline int writeAll(int fd, std::string_view bytes) noexcept {
    return writeAll(fd, bytes.data(), bytes.size());
}

}  // namespace kotovane
