#include "diarize/WavReader.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kotovane::diarize {
namespace {

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

constexpr std::size_t kHeadBytes = 4096;

}  // namespace

WavFormat parseWavHeader(std::span<const unsigned char> head, std::uint64_t fileBytes) {
    auto bad = [](const std::string& why) { return DiarizeError("not a usable WAV file: " + why); };
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        throw bad("no RIFF/WAVE header");
    WavFormat f;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (true) {
        if (pos + 8 > head.size()) throw bad("no data chunk");
        const unsigned char* chunk = head.data() + pos;
        const std::uint64_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || pos + 8 + 16 > head.size()) throw bad("short format chunk");
            f.audioFormat = le16(chunk + 8);
            f.channels = le16(chunk + 10);
            f.sampleRate = le32(chunk + 12);
            f.bitsPerSample = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) throw bad("data before format chunk");
            f.dataOffset = pos + 8;
            f.dataBytes = size;
            break;
        }
        pos += 8 + size + (size & 1);
    }
    if (f.audioFormat != 1 || f.channels != 1 || f.sampleRate != 16000 || f.bitsPerSample != 16)
        throw bad("expected 16 kHz mono 16-bit PCM, found format " + std::to_string(f.audioFormat) +
                  ", " + std::to_string(f.channels) + " channel(s), " +
                  std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.bitsPerSample) +
                  " bits");
    if (f.dataBytes % 2 != 0) throw bad("odd data size");
    if (f.dataOffset + f.dataBytes > fileBytes)
        throw bad("data chunk runs past the end of the file");
    return f;
}

WavReader::WavReader(const std::string& path) : path_(path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw DiarizeError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fileno(file_.get()), &st) != 0)
        throw DiarizeError("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw DiarizeError("not a regular file: " + path);
    std::vector<unsigned char> head(kHeadBytes);
    const std::size_t got = std::fread(head.data(), 1, head.size(), file_.get());
    if (std::ferror(file_.get()))
        throw DiarizeError("cannot read " + path + ": " + std::strerror(errno));
    head.resize(got);
    try {
        format_ = parseWavHeader(head, std::uint64_t(st.st_size));
    } catch (const DiarizeError& e) {
        throw DiarizeError(std::string(e.what()) + ": " + path);
    }
    if (std::fseek(file_.get(), long(format_.dataOffset), SEEK_SET) != 0)
        throw DiarizeError("cannot read " + path + ": " + std::strerror(errno));
    remaining_ = sampleCount();
}

std::size_t WavReader::read(std::span<float> out) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(out.size(), remaining_));
    if (want == 0) return 0;
    std::vector<unsigned char> raw(want * 2);
    const std::size_t got = std::fread(raw.data(), 2, want, file_.get());
    if (got < want)
        throw DiarizeError("cannot read " + path_ + ": " +
                           (std::ferror(file_.get()) ? std::strerror(errno) : "file shrank"));
    for (std::size_t i = 0; i < got; ++i)
        out[i] = float(std::int16_t(std::uint16_t(raw[2 * i] | raw[2 * i + 1] << 8))) / 32768.0f;
    remaining_ -= got;
    return got;
}

}  // namespace kotovane::diarize
