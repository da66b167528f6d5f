// How many cores this process may run on.
#pragma once

namespace kotovane {

// The cores in this process's affinity mask (as taskset or a cpuset limit it), at least
// 1; the machine's count when the mask cannot be read. Any thread.
unsigned usableCores() noexcept;

}  // namespace kotovane
