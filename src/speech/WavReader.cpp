/*
 * Opens a WAV work file, checks its header and hands out its samples in order, front to back. The
 * constructor leaves the stream at the first sample and sets the count of samples left; reading
 * and skipping both move the stream and lower that count together, so neither runs past the audio
 * data into later chunks.
 */
#include "speech/WavReader.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/Errors.h"
#include "core/WavFormat.h"

namespace kotovane {

namespace {

[[noreturn]] void notWorkFile(const std::filesystem::path& path, const char* why) {
    throw PlatformError(std::string("音声ファイルを読み込めません: ") + path.string() + "（" + why +
                        "）");
}

const char* describe(WavProblem problem) {
    switch (problem) {
        case WavProblem::notRiff:
            return "WAV 形式ではありません";
        case WavProblem::shortFormat:
            return "WAV の形式情報が壊れています";
        case WavProblem::formatAfterData:
            return "WAV の形式情報がありません";
        case WavProblem::notWorkFormat:
            return "16 kHz モノラル 16 ビット PCM ではありません";
        case WavProblem::noData:
        case WavProblem::none:
            break;
    }
    return "音声データがありません";
}

}  // namespace

WavReader::WavReader(const std::filesystem::path& path) : path_(path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw PlatformError::fromErrno("音声ファイルを開くことが", path, errno);
    struct stat info {};
    // Asked of the open descriptor, not the path, so type and size belong to the very file being
    // read even if the path is replaced meanwhile.
    if (fstat(fileno(file_.get()), &info) != 0) {
        throw PlatformError::fromErrno("音声ファイルの情報を取得", path, errno);
    }
    if (!S_ISREG(info.st_mode)) notWorkFile(path, "通常のファイルではありません");
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    std::array<unsigned char, kWavHeadBytes> head{};
    // A file shorter than the buffer is no error here: the header check sees just the bytes that
    // were got.
    const std::size_t got = std::fread(head.data(), 1, head.size(), file_.get());
    if (std::ferror(file_.get()))
        throw PlatformError::fromErrno("音声ファイルを読み込み", path, errno);
    const WavHeader header = readWavHeader(std::span(head.data(), got));
    if (header.problem != WavProblem::none) notWorkFile(path, describe(header.problem));
    // The first test also keeps the subtraction below from wrapping around. With 32000 bytes
    // declared but 10001 present after the offset, the count becomes 5000, the odd byte dropped.
    if (header.dataOffset > fileSize ||
        std::fseek(file_.get(), static_cast<long>(header.dataOffset), SEEK_SET) != 0) {
        notWorkFile(path, describe(WavProblem::noData));
    }
    // A cut-off file holds fewer samples than its header declares.
    sampleCount_ = std::min(header.dataBytes, fileSize - header.dataOffset) / 2;
    remaining_ = sampleCount_;
}

std::size_t WavReader::read(std::span<std::int16_t> samples) {
    // Compared in 64 bits, so a large remaining_ is not cut down before the minimum is taken.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), remaining_));
    if (wanted == 0) return 0;
    const std::size_t got = std::fread(samples.data(), sizeof(std::int16_t), wanted, file_.get());
    if (got < wanted && std::ferror(file_.get())) {
        throw PlatformError::fromErrno("音声ファイルを読み込み", path_, errno);
    }
    // The file stores the low byte first: bytes 34 12 load as 0x3412 on a big-endian machine and
    // are swapped to 0x1234.
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < got; ++i)
            samples[i] = static_cast<std::int16_t>((static_cast<std::uint16_t>(samples[i]) >> 8) |
                                                   (static_cast<std::uint16_t>(samples[i]) << 8));
    }
    // A short read without an error means the file ended early, so later calls return 0 at once.
    remaining_ = got < wanted ? 0 : remaining_ - got;
    return got;
}

std::vector<std::int16_t> WavReader::readUpTo(std::uint64_t count) {
    // Bounded by what is left, so a huge count allocates no more than the remaining audio needs.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(std::min(count, remaining_)));
    std::size_t got = 0;
    while (got < samples.size()) {
        const std::size_t n = read(std::span(samples).subspan(got));
        if (n == 0) break;
        got += n;
    }
    samples.resize(got);
    return samples;
}

void WavReader::skip(std::uint64_t count) {
    count = std::min(count, remaining_);
    if (count == 0) return;
    // Two bytes per sample, relative to where the last read or skip ended.
    if (std::fseek(file_.get(), static_cast<long>(count * 2), SEEK_CUR) != 0) {
        throw PlatformError::fromErrno("音声ファイルの読み込み位置を移動", path_, errno);
    }
    remaining_ -= count;
}

}  // namespace kotovane
