/*
 * Opens descriptors into UniqueFd owners, setting close-on-exec in the opening call itself, so
 * that no fork and exec on another thread can slip in between.
 */
#include "process/ChildDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/Errors.h"

namespace kotovane {

UniqueFd openNullDevice(int flags, std::string_view what) {
    UniqueFd fd(::open("/dev/null", flags | O_CLOEXEC));
    if (!fd) throw PlatformError::fromErrno(what, "/dev/null", errno);
    return fd;
}

Pipe openPipe(std::string_view what, const std::filesystem::path& about) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) throw PlatformError::fromErrno(what, about, errno);
    // pipe2 stores the read end first.
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

}  // namespace kotovane
