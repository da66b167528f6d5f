// Both WAV readers (the recogniser's and the speaker engine's) on arbitrary bytes as
// a file: never a crash, and never more samples than the file holds or its header
// declares.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "diarize/WavReader.h"
#include "speech/WavReader.h"

namespace {

// A file of this process's own, removed at exit (never destroyed before that).
const std::string& scratchFile() {
    static const std::string* path = [] {
        auto* name =
            new std::string("/tmp/kotovane-fuzz-wav-" + std::to_string(::getpid()) + ".wav");
        std::atexit([] { std::remove(scratchFile().c_str()); });
        return name;
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchFile();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    try {
        kotovane::WavReader reader(path);
        std::vector<std::int16_t> samples(4096);
        std::uint64_t total = 0;
        for (int skips = 0;; ++skips) {
            if (skips < 2 && size > 0 && data[0] & 1) reader.skip(data[0]);
            const std::size_t n = reader.read(samples);
            if (n == 0) break;
            total += n;
        }
        if (total > reader.sampleCount() || total * 2 > size) std::abort();
    } catch (const kotovane::PlatformError&) {
    }

    try {
        const std::vector<unsigned char> head(data, data + std::min<std::size_t>(size, 4096));
        const kotovane::diarize::WavFormat format = kotovane::diarize::parseWavHeader(head, size);
        if (format.dataOffset + format.dataBytes > size) std::abort();
        kotovane::diarize::WavReader reader(path);
        std::vector<float> samples(4096);
        std::uint64_t total = 0;
        while (const std::size_t n = reader.read(samples)) {
            for (std::size_t i = 0; i < n; ++i)
                if (!(samples[i] >= -1.0f && samples[i] < 1.0f)) std::abort();
            total += n;
        }
        if (total != reader.sampleCount()) std::abort();
    } catch (const kotovane::diarize::DiarizeError&) {
    }
    return 0;
}
