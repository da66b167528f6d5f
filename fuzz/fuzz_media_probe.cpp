// The media probe and the extraction of its first seconds on arbitrary small files:
// never a crash or a hang, a duration only when it is usable, and a work file of
// exactly the requested length whenever the extraction reports success.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/AudioExtractor.h"
#include "audio/MediaDecoder.h"
#include "core/Errors.h"

namespace {

// A folder of this process's own, removed at exit (never destroyed before that).
const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path* folder = [] {
        auto* path =
            new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("kotovane-fuzz-media-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return path;
    }();
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kotovane;
    const std::filesystem::path source = scratchFolder() / "input.media";
    std::ofstream(source, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ProbeResult probe;
    try {
        probe = AudioExtractor::probeMedia(source);
    } catch (const TranscribeError&) {
        return 0;
    } catch (const PlatformError&) {
        return 0;
    }
    if (!(std::isfinite(probe.duration) && probe.duration > 0 &&
          probe.duration < AudioExtractor::kMaximumDuration) ||
        !probe.asset)
        std::abort();
    // The first (at most) two seconds: enough to decode, small enough to stay fast.
    const double end = std::min(probe.duration, 2.0);
    const std::filesystem::path work = scratchFolder() / "work.wav";
    try {
        AudioExtractor::extractWAV(*probe.asset, probe.track, work, 0, end, {});
    } catch (const TranscribeError&) {
        return 0;
    } catch (const PlatformError&) {
        return 0;
    }
    const auto expected = 44 + 2 * static_cast<std::uintmax_t>(std::llround(end * 16000));
    if (std::filesystem::file_size(work) != expected) std::abort();
    return 0;
}
