/*
 * Builds audio and video test files on demand by running sox and ffmpeg, and reads extracted WAV
 * files back for measurement. A fixture is made the first time its name is asked for and then
 * reused, with derived formats first requesting the tone they are encoded from. Fixtures and
 * scratch folders share one temporary folder per process. A failing tool is recorded as a test
 * failure rather than thrown, so callers still get their path or output back.
 */
#include "audio/MediaFixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>

namespace kotovane::testing {
namespace fs = std::filesystem;

namespace {

// The fixture folder, removed when the test process ends.
class FixtureFolder {
  public:
    FixtureFolder() {
        std::string pattern = (fs::temp_directory_path() / "kotovane-audio-XXXXXX").string();
        // mkdtemp writes the unique suffix into the string itself, so path_ can only be taken
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~FixtureFolder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the process.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const fs::path& folder() {
    static FixtureFolder instance;
    return instance.path();
}

std::string quoted(const fs::path& path) {
    const std::string text = path.string();
    return "'" + text + "'";
}

// Overwrites the bytes at first, first + step and so on: 2000 and 97 hit offsets 2000, 2097, 2194.
// Everything before first survives and the size stays the same. The fixed seed makes the damage
// identical in every run.
void corrupt(const fs::path& from, const fs::path& to, std::size_t first, std::size_t step) {
    std::vector<char> bytes = readBytes(from);
    unsigned state = 12345;
    for (std::size_t i = first; i < bytes.size(); i += step) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so a higher byte is taken.
        bytes[i] = static_cast<char>(state >> 16);
    }
    std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

}  // namespace

std::string run(const std::string& command) {
    std::string output;
    // Merging stderr into the pipe puts the tool's own error text into the failure message below.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // Closed only after reading to the end: pclose waits for the command, which could otherwise
    // block or die writing to the pipe.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

fs::path media(const std::string& name) {
    const fs::path target = folder() / name;
    // Existence is the whole cache check, so tests must alter copies and leave these files as they
    // are.
    if (fs::exists(target)) return target;
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    const std::string out = quoted(target);
    const auto from = [](const std::string& source) { return quoted(media(source)); };
    const std::string video = "-f lavfi -i testsrc=d=3:s=160x120:r=10 ";
    if (name == "sine.wav") {
        // Half volume gives a peak near 16384 in 16-bit samples, the amplitude the tests expect.
        run("sox -n -r 44100 -c 2 " + out + " synth 3 sine 440 vol 0.5");
    } else if (name == "cbr.mp3") {
        run(ff + "-i " + from("sine.wav") + " -c:a libmp3lame -b:a 128k " + out);
    } else if (name == "vbr.mp3") {
        run(ff + "-i " + from("sine.wav") + " -c:a libmp3lame -q:a 4 " + out);
    } else if (name == "noxing.mp3") {
        run(ff + "-i " + from("sine.wav") + " -c:a libmp3lame -b:a 128k -write_xing 0 " + out);
    } else if (name == "vbrnoxing.mp3") {
        // The first frames are cheap and the rest expensive, so a duration guessed from
        // the first bit rate is far too long.
        const fs::path wav = folder() / "quietloud.wav";
        // The colon starts a second effects chain writing to the same output: 1 s of faint tone,
        // then 2 s of noise.
        run("sox -n -r 44100 -c 1 " + quoted(wav) +
            " synth 1 sine 440 vol 0.001 : synth 2 whitenoise vol 0.5");
        run(ff + "-i " + quoted(wav) + " -c:a libmp3lame -q:a 0 -write_xing 0 " + out);
    } else if (name == "long-cbr.mp3" || name == "long-vbr22k.mp3") {
        const fs::path wav = folder() / "long.wav";
        if (!fs::exists(wav))
            run("sox -n -r 44100 -c 2 " + quoted(wav) + " synth 40 sine 440 vol 0.5");
        run(ff + "-i " + quoted(wav) +
            (name == "long-cbr.mp3" ? " -c:a libmp3lame -b:a 128k "
                                    : " -ar 22050 -c:a libmp3lame -q:a 4 ") +
            out);
    } else if (name == "aac.m4a" || name == "UPPER.M4A") {
        run(ff + "-i " + from("sine.wav") + " -c:a aac -b:a 128k " + out);
    } else if (name == "video.mp4" || name == "video.mov") {
        // The map order puts the picture at track 0 and the sound at track 1.
        run(ff + video + "-i " + from("sine.wav") +
            " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a aac -shortest " + out);
    } else if (name == "videoonly.mp4") {
        run(ff + video + "-c:v libx264 -preset ultrafast " + out);
    } else if (name == "twotracks.m4a") {
        run(ff + "-i " + from("sine.wav") + " -f lavfi -i sine=f=1000:d=3:r=44100" +
            " -map 0:a -map 1:a -c:a aac " + out);
    } else if (name == "empty.mp3") {
        std::ofstream(target, std::ios::binary);
    } else if (name == "text.mp3") {
        std::ofstream(target) << "This is a note, not a recording.\n";
    } else if (name == "truncated.mp3") {
        // About the first second of the three.
        const std::vector<char> bytes = readBytes(media("cbr.mp3"));
        // 128 kbit/s is 16000 bytes per second.
        std::ofstream(target, std::ios::binary).write(bytes.data(), 16000);
    } else if (name == "truncated.m4a" || name == "truncated-faststart.m4a") {
        // Cut after about a second: without its index at the end, or with it up front.
        const fs::path whole = folder() / ("whole-" + name);
        run(ff + "-i " + from("sine.wav") + " -c:a aac -b:a 128k" +
            (name == "truncated.m4a" ? " " : " -movflags +faststart ") + quoted(whole));
        const std::vector<char> bytes = readBytes(whole);
        std::ofstream(target, std::ios::binary).write(bytes.data(), 20000);
    } else if (name == "garbled.mp3") {
        corrupt(media("cbr.mp3"), target, 2000, 97);
    } else if (name == "garbled.m4a") {
        corrupt(media("aac.m4a"), target, 3000, 50);
    } else {
        ADD_FAILURE() << "no fixture named " << name;
    }
    return target;
}

fs::path scratchDirectory() {
    static int next = 0;
    // The counter gives each call its own folder, so equal file names in different tests don't
    // collide.
    const fs::path path = folder() / ("scratch-" + std::to_string(next++));
    fs::create_directories(path);
    return path;
}

std::vector<char> readBytes(const fs::path& path) {
    // A file that can't be opened yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::int16_t> samplesOf(const fs::path& wav) {
    const std::vector<char> bytes = readBytes(wav);
    std::vector<std::int16_t> samples;
    // Assumes a 44-byte header, then little-endian samples: bytes 00 C0 become -16384. An odd last
    // byte is dropped.
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        samples.push_back(static_cast<std::int16_t>(low | (high << 8)));
    }
    return samples;
}

// Correlates the samples with a sine and a cosine. For A sin(angle + p) the sums come to about
// A·count/2 times cos p and sin p, which yields A and p. With t0 as the time of sample 0, a
// correctly placed tone has phase 0; one sample of shift at 440 Hz is about 0.173 rad. The span
// should hold whole cycles, as 8000 samples do with 220, and lie within the data, since the
// divisor stays count even when samples run out.
Tone measureTone(const std::vector<std::int16_t>& samples, double frequency, double t0,
                 std::size_t from, std::size_t count) {
    double s = 0, c = 0;
    for (std::size_t k = from; k < from + count && k < samples.size(); ++k) {
        const double angle = 2 * std::numbers::pi * frequency * (t0 + k / 16000.0);
        s += samples[k] * std::sin(angle);
        c += samples[k] * std::cos(angle);
    }
    return Tone{2 * std::hypot(s, c) / static_cast<double>(count), std::atan2(c, s)};
}

}  // namespace kotovane::testing
