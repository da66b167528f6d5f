// Waiting for a child program, and reading what it writes, while a stop may come.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "process/ProcessGroup.h"

namespace kotovane {

// Blocks until the group's child exits (true) or the stop is requested (false), whichever
// comes first; sleeps on a pidfd, so either wakes it at once. The child stays unreaped.
// Call from the group's owner thread. Throws PlatformError when the wait cannot be set up.
bool awaitExit(const ProcessGroup& group, const std::stop_token& stop);

// Reads fd (a pipe from a child) until its end, handing every piece read to onBytes on
// the calling thread, unless the stop is requested first (false). Sleeps in poll(), so
// data, the end and the stop each wake it at once. Throws PlatformError naming what
// when reading fails.
bool readUntilEnd(int fd, const std::stop_token& stop, std::string_view what,
                  const std::function<void(std::string_view)>& onBytes);

// As readUntilEnd, and done as well once the group's child has exited and fd holds
// nothing more to read right away: a program the child started may hold the pipe open
// long after it. Makes fd non-blocking. Call from the group's owner thread.
bool readUntilExit(int fd, const ProcessGroup& group, const std::stop_token& stop,
                   std::string_view what, const std::function<void(std::string_view)>& onBytes);

}  // namespace kotovane
