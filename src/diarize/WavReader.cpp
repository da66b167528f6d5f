/*
 * Opens a 16-bit mono WAV file and delivers its samples as floats. The constructor checks the
 * header against the file's real size and leaves the stream at the first sample; read() then goes
 * forward from there, with remaining_ as the count of samples still in the data chunk.
 */
#include "diarize/WavReader.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/WavFormat.h"

namespace kotovane::diarize {
namespace {

constexpr std::size_t kHeadBytes = kWavHeadBytes;

}  // namespace

WavFormat parseWavHeader(std::span<const unsigned char> head, std::uint64_t fileBytes) {
    auto bad = [](const std::string& why) { return DiarizeError("not a usable WAV file: " + why); };
    const WavHeader header = readWavHeader(head);
    // Filled before the switch, because the message for a wrong format quotes these values.
    WavFormat f;
    f.audioFormat = header.audioFormat;
    f.channels = header.channels;
    f.sampleRate = header.sampleRate;
    f.bitsPerSample = header.bitsPerSample;
    f.dataOffset = header.dataOffset;
    f.dataBytes = header.dataBytes;
    switch (header.problem) {
        case WavProblem::none:
            break;
        case WavProblem::notRiff:
            throw bad("no RIFF/WAVE header");
        case WavProblem::noData:
            throw bad("no data chunk");
        case WavProblem::shortFormat:
            throw bad("short format chunk");
        case WavProblem::formatAfterData:
            throw bad("data before format chunk");
        case WavProblem::notWorkFormat:
            throw bad("expected 16 kHz mono 16-bit PCM, found format " +
                      std::to_string(f.audioFormat) + ", " + std::to_string(f.channels) +
                      " channel(s), " + std::to_string(f.sampleRate) + " Hz, " +
                      std::to_string(f.bitsPerSample) + " bits");
    }
    if (f.dataBytes % 2 != 0) throw bad("odd data size");
    // With an offset of 44 and 32000 data bytes the file needs at least 32044 bytes.
    if (f.dataOffset + f.dataBytes > fileBytes)
        throw bad("data chunk runs past the end of the file");
    return f;
}

WavReader::WavReader(const std::string& path) : path_(path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw DiarizeError("cannot open " + path + ": " + std::strerror(errno));
    // Asks the open stream, not the path, so the size belongs to the file being read even if the
    // path is replaced.
    struct stat st {};
    if (::fstat(fileno(file_.get()), &st) != 0)
        throw DiarizeError("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw DiarizeError("not a regular file: " + path);
    std::vector<unsigned char> head(kHeadBytes);
    const std::size_t got = std::fread(head.data(), 1, head.size(), file_.get());
    if (std::ferror(file_.get()))
        throw DiarizeError("cannot read " + path + ": " + std::strerror(errno));
    // A file shorter than the buffer is no error here; trimming keeps the zero filler from the
    // parser.
    head.resize(got);
    try {
        format_ = parseWavHeader(head, std::uint64_t(st.st_size));
    } catch (const DiarizeError& e) {
        throw DiarizeError(std::string(e.what()) + ": " + path);
    }
    // Reading the head moved the stream, so it goes back to the first sample.
    if (std::fseek(file_.get(), long(format_.dataOffset), SEEK_SET) != 0)
        throw DiarizeError("cannot read " + path + ": " + std::strerror(errno));
    remaining_ = sampleCount();
}

std::size_t WavReader::read(std::span<float> out) {
    // Stops at the end of the data chunk, so chunks after it are not taken for samples.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(out.size(), remaining_));
    if (want == 0) return 0;
    std::vector<unsigned char> raw(want * 2);
    const std::size_t got = std::fread(raw.data(), 2, want, file_.get());
    if (got < want)
        throw DiarizeError("cannot read " + path_ + ": " +
                           (std::ferror(file_.get()) ? std::strerror(errno) : "file shrank"));
    // Little-endian bytes: 00 80 becomes 0x8000, which is -32768 and so -1.0; FF 7F becomes 32767,
    // just below 1.
    for (std::size_t i = 0; i < got; ++i)
        out[i] = float(std::int16_t(std::uint16_t(raw[2 * i] | raw[2 * i + 1] << 8))) / 32768.0f;
    remaining_ -= got;
    return got;
}

}  // namespace kotovane::diarize
