#include "core/Cores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <thread>

#include "core/BoundedRead.h"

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

namespace {

std::optional<std::uint64_t> numberAt(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// A small text file of the kernel's (its size reads as 0); empty when unreadable.
std::string kernelText(const char* path) {
    try {
        const FileRead read = readRegularFile(path, 1 << 16);
        return read.status == FileReadStatus::read ? read.bytes : std::string();
    } catch (...) {
        return {};
    }
}

}  // namespace

std::optional<std::uint64_t> kilobyteFieldOf(std::string_view text, std::string_view key) {
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1)) {
        const std::size_t colon = at + key.size();
        if ((at > 0 && text[at - 1] != '\n') || colon >= text.size() || text[colon] != ':')
            continue;
        const auto kilobytes = numberAt(text.substr(colon + 1));
        if (!kilobytes) return std::nullopt;
        return *kilobytes * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> memAvailableOf(std::string_view meminfo) {
    return kilobyteFieldOf(meminfo, "MemAvailable");
}

std::optional<std::uint64_t> cgroupRoomOf(std::string_view max, std::string_view current) {
    const auto limit = numberAt(max);  // "max" is no number: no limit
    const auto used = numberAt(current);
    if (!limit || !used) return std::nullopt;
    return *limit > *used ? *limit - *used : 0;
}

std::optional<std::uint64_t> availableMemory() {
    std::optional<std::uint64_t> room = memAvailableOf(kernelText("/proc/meminfo"));
    // This process's groups, one "ID:CONTROLLERS:/path" line each: "0::/path" in the
    // unified hierarchy (cgroup v2), "N:memory:/path" in the memory controller's (v1).
    struct Hierarchy {
        std::string_view line, root, max, current;
    };
    constexpr Hierarchy hierarchies[] = {
        {"0::/", "/sys/fs/cgroup", "memory.max", "memory.current"},
        {":memory:/", "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes"},
    };
    const std::string groups = kernelText("/proc/self/cgroup");
    for (const Hierarchy& hierarchy : hierarchies) {
        std::size_t at = groups.find(hierarchy.line);
        if (at == std::string::npos) continue;
        const std::size_t lineStart = groups.rfind('\n', at);
        // v2's line starts with its "0"; v1's has its number before the controller.
        if (hierarchy.line.front() == '0' &&
            at != (lineStart == std::string::npos ? 0 : lineStart + 1))
            continue;
        std::string group = groups.substr(at + hierarchy.line.size() - 1);
        group = group.substr(0, group.find('\n'));
        // The group and each above it may have a limit of its own (a Slurm job's and its
        // step's); the tightest counts.
        for (;;) {
            const std::string base =
                std::string(hierarchy.root) + (group == "/" ? std::string() : group) + "/";
            const auto left =
                cgroupRoomOf(kernelText((base + std::string(hierarchy.max)).c_str()),
                             kernelText((base + std::string(hierarchy.current)).c_str()));
            if (left && (!room || *left < *room)) room = left;
            if (group.size() <= 1) break;
            group.resize(std::max<std::size_t>(1, group.rfind('/')));
        }
    }
    return room;
}

}  // namespace kotovane
