// How many cores and how much memory this process may use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kotovane {

// The cores in this process's affinity mask (as taskset or a cpuset limit it), at
// least 1. Asked anew on every call; any thread; never throws.
unsigned usableCores() noexcept;

// The memory this process may still take, in bytes: the system's available memory
// (MemAvailable of /proc/meminfo), or less where its control group (a Slurm task's
// --mem, a container) leaves less (memory.max - memory.current, cgroup v2). nullopt
// when neither can be read. Asked anew on every call; any thread.
std::optional<std::uint64_t> availableMemory();

// The parts of availableMemory, for tests: the bytes of MemAvailable in a
// /proc/meminfo text, and the room a control group's memory.max and memory.current
// texts leave ("max": no limit).
std::optional<std::uint64_t> memAvailableOf(std::string_view meminfo);

// The bytes of a "Key: N kB" line of a kernel text (/proc/meminfo, /proc/PID/status);
// nullopt without that line or its number.
std::optional<std::uint64_t> kilobyteFieldOf(std::string_view text, std::string_view key);
std::optional<std::uint64_t> cgroupRoomOf(std::string_view max, std::string_view current);

}  // namespace kotovane
