// An eventfd that becomes readable when a stop is requested, so that a poll() over a
// child's pipes or pidfd also wakes for the stop. The callback may run on whichever
// thread requests the stop; it only writes to the eventfd.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "core/Errors.h"
#include "core/UniqueFd.h"

namespace kotovane {

class StopWake {
  public:
    explicit StopWake(const std::stop_token& stop)
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), callback_(stop, [this] {
              const std::uint64_t one = 1;
              [[maybe_unused]] const ssize_t ignored = ::write(fd_.get(), &one, sizeof one);
          }) {
        if (!fd_) throw PlatformError::fromErrno("停止の通知を用意", "eventfd", errno);
    }
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    int fd() const noexcept { return fd_.get(); }

  private:
    UniqueFd fd_;  // made before callback_, which may fire at once
    std::stop_callback<std::function<void()>> callback_;
};

}  // namespace kotovane
