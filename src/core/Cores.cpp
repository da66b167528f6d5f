#include "core/Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kotovane {

unsigned usableCores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    // Only when the mask cannot be read (more CPUs than a cpu_set_t holds).
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kotovane
