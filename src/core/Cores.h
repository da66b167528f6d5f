// How many cores this process may use.
#pragma once

namespace kotovane {

// The cores in this process's affinity mask (as taskset or a cpuset limit it), at
// least 1. Asked anew on every call; any thread; never throws.
unsigned usableCores() noexcept;

}  // namespace kotovane
