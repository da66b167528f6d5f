// Waiting for a child program to end while a stop may come.
#pragma once

#include <stop_token>

#include "process/ProcessGroup.h"

namespace kotovane {

// Blocks until the group's child exits (true) or the stop is requested (false), whichever
// comes first; sleeps on a pidfd, so either wakes it at once. The child stays unreaped.
// Call from the group's owner thread. Throws PlatformError when the wait cannot be set up.
bool awaitExit(const ProcessGroup& group, const std::stop_token& stop);

}  // namespace kotovane
