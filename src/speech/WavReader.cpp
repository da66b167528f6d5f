#include "speech/WavReader.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "store/Errors.h"

namespace kotovane {

namespace {

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

[[noreturn]] void notWorkFile(const std::filesystem::path& path, const char* why) {
    throw PlatformError(std::string("音声ファイルを読み込めません: ") + path.string() + "（" + why +
                        "）");
}

}  // namespace

WavReader::WavReader(const std::filesystem::path& path) : path_(path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) throw PlatformError::fromErrno("音声ファイルを開くことが", path, errno);
    struct stat info {};
    if (fstat(fileno(file_.get()), &info) != 0) {
        throw PlatformError::fromErrno("音声ファイルの情報を取得", path, errno);
    }
    if (!S_ISREG(info.st_mode)) notWorkFile(path, "通常のファイルではありません");
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    std::array<unsigned char, 12> riff{};
    if (std::fread(riff.data(), 1, riff.size(), file_.get()) != riff.size() ||
        std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        notWorkFile(path, "WAV 形式ではありません");
    }
    std::uint64_t position = riff.size();
    bool haveFormat = false;
    for (;;) {
        std::array<unsigned char, 8> header{};
        if (std::fread(header.data(), 1, header.size(), file_.get()) != header.size()) {
            notWorkFile(path, "音声データがありません");
        }
        position += header.size();
        const std::uint64_t size = le32(header.data() + 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            std::array<unsigned char, 16> format{};
            if (size < format.size() ||
                std::fread(format.data(), 1, format.size(), file_.get()) != format.size()) {
                notWorkFile(path, "WAV の形式情報が壊れています");
            }
            if (le16(format.data()) != 1 || le16(format.data() + 2) != 1 ||
                le32(format.data() + 4) != 16000 || le16(format.data() + 14) != 16) {
                notWorkFile(path, "16 kHz モノラル 16 ビット PCM ではありません");
            }
            haveFormat = true;
            position += format.size();
            const std::uint64_t rest = size - format.size() + (size & 1);
            if (rest > 0 && std::fseek(file_.get(), static_cast<long>(rest), SEEK_CUR) != 0) {
                notWorkFile(path, "WAV の形式情報が壊れています");
            }
            position += rest;
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            if (!haveFormat) notWorkFile(path, "WAV の形式情報がありません");
            const std::uint64_t available = fileSize > position ? fileSize - position : 0;
            sampleCount_ = std::min(size, available) / 2;
            remaining_ = sampleCount_;
            return;
        } else {
            const std::uint64_t skip = size + (size & 1);
            if (position + skip > fileSize ||
                std::fseek(file_.get(), static_cast<long>(skip), SEEK_CUR) != 0) {
                notWorkFile(path, "音声データがありません");
            }
            position += skip;
        }
    }
}

std::size_t WavReader::read(std::span<std::int16_t> samples) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), remaining_));
    if (wanted == 0) return 0;
    const std::size_t got = std::fread(samples.data(), sizeof(std::int16_t), wanted, file_.get());
    if (got < wanted && std::ferror(file_.get())) {
        throw PlatformError::fromErrno("音声ファイルを読み込み", path_, errno);
    }
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < got; ++i)
            samples[i] = static_cast<std::int16_t>((static_cast<std::uint16_t>(samples[i]) >> 8) |
                                                   (static_cast<std::uint16_t>(samples[i]) << 8));
    }
    remaining_ = got < wanted ? 0 : remaining_ - got;
    return got;
}

void WavReader::skip(std::uint64_t count) {
    count = std::min(count, remaining_);
    if (count == 0) return;
    if (std::fseek(file_.get(), static_cast<long>(count * 2), SEEK_CUR) != 0) {
        throw PlatformError::fromErrno("音声ファイルの読み込み位置を移動", path_, errno);
    }
    remaining_ -= count;
}

}  // namespace kotovane
