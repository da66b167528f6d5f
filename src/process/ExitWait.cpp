/*
 * Blocks the calling thread in poll until a child exits, its output ends or a stop is requested. A
 * pidfd makes the exit, and StopWake the stop, something poll can watch beside the pipe, so the
 * waits need no timeout. Each loop tests the stop first, so a stop wins over an exit or pending
 * output seen in the same pass.
 */
#include "process/ExitWait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "process/StopWake.h"

namespace kotovane {

bool awaitExit(const ProcessGroup& group, const std::stop_token& stop) {
    const StopWake wake(stop);
    // The pidfd becomes readable when the child terminates. The child must not have been reaped
    // before this, or its pid could name another process.
    const UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, group.pid(), 0)));
    if (!child) {
        throw PlatformError::fromErrno("子プロセスの終了を待つことが",
                                       "pid " + std::to_string(group.pid()), errno);
    }
    for (;;) {
        if (stop.stop_requested()) return false;
        // Asked before polling, and again after each wakeup or EINTR.
        if (group.hasExited()) return true;
        pollfd watched[2] = {{child.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
            throw PlatformError::fromErrno("子プロセスの終了を待つことが",
                                           "pid " + std::to_string(group.pid()), errno);
        }
    }
}

bool readUntilEnd(int fd, const std::stop_token& stop, std::string_view what,
                  const std::function<void(std::string_view)>& onBytes) {
    const StopWake wake(stop);
    std::array<char, 16384> buffer{};
    for (;;) {
        if (stop.stop_requested()) return false;
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw PlatformError::fromErrno("子プロセスの出力を待つことが", what, errno);
        }
        // Any event leads to the read, not just POLLIN: a hangup without data must reach read to
        // yield the 0 that ends the loop.
        if (watched[0].revents == 0) continue;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw PlatformError::fromErrno("子プロセスの出力を読み込み", what, errno);
        }
        // 0 comes only once every write end is closed, including copies held by the child's own
        // children or by this process.
        if (n == 0) return true;
        // The view is valid only during the call, as the next read overwrites the buffer.
        onBytes(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

bool readUntilExit(int fd, const ProcessGroup& group, const std::stop_token& stop,
                   std::string_view what, const std::function<void(std::string_view)>& onBytes) {
    const StopWake wake(stop);
    const UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, group.pid(), 0)));
    if (!child) {
        throw PlatformError::fromErrno("子プロセスの終了を待つことが",
                                       "pid " + std::to_string(group.pid()), errno);
    }
    // Without O_NONBLOCK the read after the exit could block for good on an empty pipe that a
    // surviving grandchild holds open. The flag stays set on fd after the return.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw PlatformError::fromErrno("子プロセスの出力を待つことが", what, errno);
    std::array<char, 16384> buffer{};
    bool exited = false;
    for (;;) {
        if (stop.stop_requested()) return false;
        if (!exited) {
            pollfd watched[3] = {{fd, POLLIN, 0}, {child.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
            if (::poll(watched, 3, -1) < 0) {
                if (errno == EINTR) continue;
                throw PlatformError::fromErrno("子プロセスの出力を待つことが", what, errno);
            }
            // From here on poll is skipped and the pipe drained: 40,000 bytes left over may come
            // as 16,384, 16,384 and 7,232, then EAGAIN ends the loop.
            exited = watched[1].revents != 0;
            if (watched[0].revents == 0 && !exited) continue;
        }
        // Once the child has exited, what is in the pipe is read and nothing waited for.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // Before the exit, EAGAIN means only that there is nothing to read yet, so the
                // loop polls again.
                if (exited) return true;
                continue;
            }
            throw PlatformError::fromErrno("子プロセスの出力を読み込み", what, errno);
        }
        if (n == 0) return true;
        onBytes(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace kotovane
