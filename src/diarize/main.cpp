// kotovane-diarize WAV COUNT|auto
//
// Separates the speakers of a 16 kHz mono 16-bit WAV file. Writes a JSON array of
// {"start", "end", "speaker"} turns to standard output and "progress N%" lines to
// standard error; exits 0 on success, 2 on wrong arguments and 1 on any other
// failure, each failure with one line on standard error.
//
// The learned speaker space is read from ../../share/kotovane/Diarization/speakers.space
// relative to the program (installed and in the build tree), or from the file that
// KOTOVANE_SPEAKER_SPACE names. Without a readable one the engine clusters on a space
// fitted to the recording alone and says so in a note on standard error.
#include "diarize/Diarizer.h"
#include "diarize/SpeakerSpace.h"
#include "diarize/WavReader.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: kotovane-diarize WAV COUNT|auto (COUNT from 1 to 20)";

void fail(const std::string& message) {
    std::fprintf(stderr, "kotovane-diarize: %s\n", message.c_str());
}

// Prints every whole percent once, in rising order.
class ProgressPrinter {
  public:
    void operator()(double fraction) {
        const int target = std::clamp(int(fraction * 100.0 + 1e-9), 0, 100);
        while (last_ < target) {
            ++last_;
            std::fprintf(stderr, "progress %d%%\n", last_);
        }
        std::fflush(stderr);
    }
    void start() {
        std::fprintf(stderr, "progress 0%%\n");
        std::fflush(stderr);
    }

  private:
    int last_ = 0;
};

std::string spaceLocation() {
    if (const char* named = std::getenv("KOTOVANE_SPEAKER_SPACE"); named && *named) return named;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "speakers.space";
    return (self.parent_path() / "../../share/kotovane/Diarization/speakers.space")
        .lexically_normal()
        .string();
}

std::optional<kotovane::diarize::SpeakerSpace> loadSpace() {
    const std::string path = spaceLocation();
    try {
        return kotovane::diarize::SpeakerSpace::load(path);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "kotovane-diarize: note: %s; speakers are told apart without the learned "
                     "speaker space\n",
                     e.what());
        return std::nullopt;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kotovane::diarize;
    if (argc != 3) {
        fail(kUsage);
        return 2;
    }
    const std::string_view countArg = argv[2];
    int count = 0;
    if (countArg != "auto") {
        const auto [end, ec] =
            std::from_chars(countArg.data(), countArg.data() + countArg.size(), count);
        if (ec != std::errc() || end != countArg.data() + countArg.size() || count < 1 ||
            count > kMaxSpeakers) {
            fail("the speaker count must be \"auto\" or a whole number from 1 to 20, not \"" +
                 std::string(countArg) + "\"");
            return 2;
        }
    }
    try {
        const std::optional<SpeakerSpace> space = loadSpace();
        ProgressPrinter printer;
        printer.start();
        const std::vector<Turn> turns = diarizeFile(
            argv[1], count, [&](double f) { printer(std::min(f, 0.99)); },
            space ? &*space : nullptr);
        std::string out = "[";
        char buf[128];
        for (std::size_t i = 0; i < turns.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s\n{\"start\":%.3f,\"end\":%.3f,\"speaker\":%d}",
                          i ? "," : "", turns[i].start, turns[i].end, turns[i].speaker);
            out += buf;
        }
        out += turns.empty() ? "]\n" : "\n]\n";
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
            std::fflush(stdout) != 0) {
            fail(std::string("cannot write the result: ") + std::strerror(errno));
            return 1;
        }
        printer(1.0);
        return 0;
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return 1;
}
