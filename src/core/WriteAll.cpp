#include "core/WriteAll.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kotovane {

int writeAll(int fd, const void* data, std::size_t size) noexcept {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // Linux writes at most about 2 GiB at once; ask for no more.
        const ssize_t count = ::write(fd, next, std::min<std::size_t>(size, std::size_t(1) << 30));
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        next += count;
        size -= static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace kotovane
