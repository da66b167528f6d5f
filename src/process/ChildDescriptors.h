// The descriptors a child program is started with: /dev/null for what it must not
// read or write, and pipes between it and us. All are closed on exec, so only the
// child's descriptors named to ProcessGroup reach it.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/UniqueFd.h"

namespace kotovane {

// /dev/null opened with flags (O_RDONLY, O_WRONLY or O_RDWR). Throws
// PlatformError("<what>できません: /dev/null（…）") when it cannot be opened.
UniqueFd openNullDevice(int flags, std::string_view what);

// Both ends of a new pipe. Throws PlatformError("<what>できません: <about>（…）")
// when the system has no pipe to give.
struct Pipe {
    UniqueFd reading;
    UniqueFd writing;
};
Pipe openPipe(std::string_view what, const std::filesystem::path& about);

}  // namespace kotovane
