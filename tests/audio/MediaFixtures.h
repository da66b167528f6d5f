// Short media files made on demand with ffmpeg and sox into one temporary folder per
// test process, and helpers to read a work file back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kotovane::testing {

// The path of the named fixture, made on first use. Names: "sine.wav" (3 s, 440 Hz,
// stereo 44.1 kHz, the tone starting at phase 0 at t = 0) and its encodings "cbr.mp3",
// "vbr.mp3", "noxing.mp3" (CBR without a frame-count header), "vbrnoxing.mp3" (VBR
// without one: quiet, then loud), "aac.m4a", "UPPER.M4A", "video.mp4", "video.mov"
// (video first, then audio), "videoonly.mp4", "twotracks.m4a" (440 Hz, then 1000 Hz),
// "long-cbr.mp3" and "long-vbr22k.mp3" (the tone for 40 s; the second MPEG-2 at 22.05 kHz),
// "empty.mp3", "text.mp3", "truncated.mp3", "truncated.m4a" (cut before
// its index), "truncated-faststart.m4a" (index first, cut in the audio), "garbled.mp3",
// "garbled.m4a".
std::filesystem::path media(const std::string& name);

// A fresh empty folder inside the fixture folder.
std::filesystem::path scratchDirectory();

// Runs a shell command; fails the current test when it exits non-zero.
std::string run(const std::string& command);

std::vector<char> readBytes(const std::filesystem::path& path);

// The samples of a work file (everything after its 44-byte header).
std::vector<std::int16_t> samplesOf(const std::filesystem::path& wav);

// Amplitude and phase (radians, wrapped to (-pi, pi]) of a tone of the given frequency
// in samples [from, from + count) of a 16 kHz signal whose sample 0 lies at time t0,
// relative to sin(2 pi f t).
struct Tone {
    double amplitude;
    double phase;
};
Tone measureTone(const std::vector<std::int16_t>& samples, double frequency, double t0,
                 std::size_t from, std::size_t count);

}  // namespace kotovane::testing
