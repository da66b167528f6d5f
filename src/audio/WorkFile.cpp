/*
 * Lays the reader's timed PCM buffers out as a file of a header and exactly the requested number
 * of data bytes. Presentation times become byte offsets from the start of the range, at two bytes
 * per sample. Gaps before, between and after buffers are filled with silence, while overlapping or
 * outlying bytes are dropped. The header goes first and already states the final size, so a normal
 * return depends on the last fill reaching it.
 */
#include "audio/WorkFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "audio/AudioExtractor.h"
#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "core/WavFormat.h"
#include "core/WriteAll.h"

namespace kotovane::WorkFile {
namespace {

// The writing end of the work file.
class OutputFile {
  public:
    // O_TRUNC empties an existing file at once, so its old contents are gone even if writing fails
    // later.
    explicit OutputFile(const std::filesystem::path& path)
        : path_(path), file_(UniqueFd::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}

    bool isOpen() const { return static_cast<bool>(file_); }

    void write(const std::byte* data, std::size_t size) {
        if (const int err = writeAll(file_.get(), data, size))
            throw PlatformError::fromErrno("一時音声ファイルに書き込み", path_, err);
    }

    // Closing explicitly lets an error reported at that point reach the caller as an exception.
    void close() {
        // Linux releases the descriptor even when close reports an error: no retry.
        if (const int err = file_.close())
            throw PlatformError::fromErrno("一時音声ファイルを閉じることが", path_, err);
    }

  private:
    std::filesystem::path path_;
    UniqueFd file_;
};

// Stops the reader when the writing ends, however it ends.
class ReaderStopper {
  public:
    explicit ReaderStopper(PcmReader& reader) : reader_(reader) {}
    ~ReaderStopper() {
        // A reader that has completed or failed is left alone; one abandoned by an exception is
        // cancelled.
        if (reader_.status() == ReaderStatus::reading) reader_.cancelReading();
    }
    ReaderStopper(const ReaderStopper&) = delete;
    ReaderStopper& operator=(const ReaderStopper&) = delete;

  private:
    PcmReader& reader_;
};

}  // namespace

std::optional<std::int64_t> sampleCount(double seconds) {
    // Negative results are valid: write() uses them for buffers that begin before the range. NaN
    // and infinity pass through the rounding and are refused below.
    const double scaled = std::round(seconds * AudioExtractor::kSampleRate);
    // 2^62 leaves room for the byte count and for differences of two positions.
    if (!std::isfinite(scaled) || std::abs(scaled) > 4611686018427387904.0) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

std::optional<std::int64_t> dataBytes(double start, double end) {
    const auto frames = sampleCount(end - start);
    if (!frames) return std::nullopt;
    const std::int64_t bytes = *frames * 2;
    // An empty or reversed range ends here, as does one too long. From 2.0 to 3.5 seconds at 16
    // kHz gives 24000 samples, 48000 bytes.
    if (bytes < 1 || bytes > kMaximumDataBytes) return std::nullopt;
    return bytes;
}

std::array<std::byte, kHeaderBytes> header(std::int64_t dataBytes) {
    // The cast would silently wrap a larger count, so pass a value that dataBytes() has accepted.
    return workFileHeader(static_cast<std::uint32_t>(dataBytes));
}

bool acceptsDuration(double seconds) {
    return std::isfinite(seconds) && seconds > 0 && seconds < AudioExtractor::kMaximumDuration;
}

Coverage write(PcmReader& reader, const std::filesystem::path& destination, double start,
               std::int64_t dataBytes, const std::stop_token& stop) {
    // Declared first, so it runs after the file is closed.
    ReaderStopper stopper(reader);
    OutputFile file(destination);
    if (!file.isOpen()) throw TranscribeError("一時ファイルを作成できません。");
    const auto head = header(dataBytes);
    file.write(head.data(), head.size());

    const std::vector<std::byte> silence(kSilenceBytes);
    std::int64_t written = 0;
    Coverage coverage;
    // Does nothing when target is already reached. Working in pieces bounds the memory used and
    // checks for a stop before each piece.
    const auto fillTo = [&](std::int64_t target) {
        while (written < target) {
            throwIfCancelled(stop);
            const auto n = std::min<std::int64_t>(target - written, kSilenceBytes);
            file.write(silence.data(), static_cast<std::size_t>(n));
            written += n;
        }
    };

    // Runs until the reader has nothing more, even once dataBytes is reached, so a late failure
    // still surfaces.
    while (true) {
        throwIfCancelled(stop);
        const std::optional<PcmBuffer> buffer = reader.nextBuffer();
        if (!buffer) break;
        if (!buffer->data) continue;
        // A buffer without a known time is appended directly after what has been written.
        std::int64_t expected = written;
        if (std::isfinite(buffer->presentationTime)) {
            const auto position = sampleCount(buffer->presentationTime - start);
            if (!position) throw TranscribeError("音声フレームを読み込めません。");
            expected = *position * 2;
        }
        // The cap keeps a buffer stamped beyond the range from padding past its end.
        fillTo(std::min(expected, dataBytes));
        const std::span<const std::byte> bytes = *buffer->data;
        // Bytes that lie before the write position are skipped. With 32000 written and a buffer of
        // 4096 bytes due at 30000, 2000 are skipped and 2096 written. A buffer starting 0.25
        // seconds before the range has expected at -8000 and loses its first 8000 bytes.
        const std::int64_t skip = std::max<std::int64_t>(0, written - expected);
        const std::int64_t n =
            std::min(static_cast<std::int64_t>(bytes.size()) - skip, dataBytes - written);
        if (n < 1) continue;
        file.write(bytes.data() + skip, static_cast<std::size_t>(n));
        written += n;
        coverage.audioBytes += n;
        // Silence is not counted in audioBytes, but audioEnd is an offset in the data and so
        // includes gaps before the last audio.
        coverage.audioEnd = written;
    }
    // A reader stopped in the middle of a read fails; the stop is what the caller sees.
    throwIfCancelled(stop);
    // nextBuffer() returns nothing both at the end and on failure; the status tells them apart,
    // before any tail of silence is added.
    if (reader.status() == ReaderStatus::failed) {
        if (const std::exception_ptr failure = reader.error()) std::rethrow_exception(failure);
        throw TranscribeError("音声の読み込み中にエラーが発生しました。");
    }
    fillTo(dataBytes);
    file.close();
    return coverage;
}

}  // namespace kotovane::WorkFile
