#include "process/ExitWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "process/UniqueFd.h"
#include "store/Errors.h"

namespace kotovane {

bool awaitExit(const ProcessGroup& group, const std::stop_token& stop) {
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) throw PlatformError::fromErrno("停止の通知を用意", "eventfd", errno);
    const std::stop_callback<std::function<void()>> onStop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &one, sizeof one);
    });
    const UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, group.pid(), 0)));
    if (!child) {
        throw PlatformError::fromErrno("子プロセスの終了を待つことが",
                                       "pid " + std::to_string(group.pid()), errno);
    }
    for (;;) {
        if (stop.stop_requested()) return false;
        if (group.hasExited()) return true;
        pollfd watched[2] = {{child.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
            throw PlatformError::fromErrno("子プロセスの終了を待つことが",
                                           "pid " + std::to_string(group.pid()), errno);
        }
    }
}

}  // namespace kotovane
