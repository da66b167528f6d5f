// Recordings with sound at known places, and models for the stand-in whisper-cli
// (FakeWhisperCli.cpp), for the tests of the whisper.cpp engine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/WorkFile.h"
#include "speech/WavReader.h"
#include "speechmodels/ModelCatalog.h"

namespace kotovane::testing {

// One stretch of tone, in seconds.
struct Burst {
    double start = 0;
    double end = 0;
};

// A 16 kHz mono work file holding samples.
inline void writeWorkFile(const std::filesystem::path& path,
                          const std::vector<std::int16_t>& samples) {
    const auto header = WorkFile::header(static_cast<std::int64_t>(samples.size() * 2));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    for (const std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        out.put(static_cast<char>(u & 0xFF));
        out.put(static_cast<char>(u >> 8));
    }
}

// A 16 kHz mono WAV of the given length: silence with a 440 Hz tone (amplitude 8000)
// over each burst.
inline void writeBursts(const std::filesystem::path& path, double seconds,
                        const std::vector<Burst>& bursts) {
    const auto count = static_cast<std::size_t>(std::llround(seconds * 16000));
    std::vector<std::int16_t> samples(count, 0);
    for (const Burst& b : bursts) {
        for (auto i = static_cast<std::size_t>(std::llround(b.start * 16000));
             i < static_cast<std::size_t>(std::llround(b.end * 16000)) && i < count; ++i)
            samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    }
    writeWorkFile(path, samples);
}

// The LibriVox clips of pocketsphinx-testdata (16 kHz mono speech, 3 to 7 s each).
inline std::vector<std::filesystem::path> librivoxClips() {
    const std::filesystem::path folder = "/usr/share/pocketsphinx/test/data/librivox";
    std::vector<std::filesystem::path> clips;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".wav") clips.push_back(entry.path());
    std::sort(clips.begin(), clips.end());
    return clips;
}

// The same as writeBursts with speech instead of tone: each burst holds the start of
// the next LibriVox clip (over again from the first), cut at the burst's end.
inline void writeSpeechBursts(const std::filesystem::path& path, double seconds,
                              const std::vector<Burst>& bursts) {
    const auto count = static_cast<std::size_t>(std::llround(seconds * 16000));
    std::vector<std::int16_t> samples(count, 0);
    const std::vector<std::filesystem::path> clips = librivoxClips();
    std::size_t next = 0;
    for (const Burst& b : bursts) {
        const auto first = static_cast<std::size_t>(std::llround(b.start * 16000));
        const auto end = std::min(count, static_cast<std::size_t>(std::llround(b.end * 16000)));
        if (clips.empty() || first >= end) continue;
        WavReader clip(clips[next++ % clips.size()]);
        for (std::size_t at = first; at < end;) {
            const std::size_t got = clip.read(std::span(samples).subspan(at, end - at));
            if (got == 0) break;
            at += got;
        }
    }
    writeWorkFile(path, samples);
}

// The stand-in program, built beside the tests.
inline std::filesystem::path fakeWhisperProgram() {
    return KOTOVANE_FAKE_WHISPER;
}

// Writes a model for the stand-in into folder as "ggml-<name>.bin" (magic, then the
// behaviour word, padded so that every model of a name has one size) and returns its
// catalogue entry, of the file's exact size.
inline ModelEntry writeFakeModel(const std::filesystem::path& folder, const std::string& mode,
                                 const std::string& name = "base",
                                 const std::string& magic = "lmgg") {
    std::filesystem::create_directories(folder);
    ModelEntry entry;
    entry.name = name;
    entry.file = "ggml-" + name + ".bin";
    entry.url = entry.file;
    std::string padded = mode;
    padded.resize(std::max<std::size_t>(padded.size(), 15), ' ');
    const std::string bytes = magic + padded + "\n";
    std::ofstream(folder / entry.file, std::ios::binary) << bytes;
    entry.size = bytes.size();
    entry.sha1 = std::string(40, '0');
    return entry;
}

}  // namespace kotovane::testing
