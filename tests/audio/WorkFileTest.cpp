/*
 * Checks how a 16 kHz mono 16-bit WAV work file is sized, laid out and written. The size tests
 * call WorkFile's static arithmetic directly, while the write tests feed WorkFile::write from a
 * scripted reader and read the result back from disk. Each scripted buffer carries a presentation
 * time and consecutively numbered samples, so the position and value of a sample in the file show
 * which buffer it came from and how much was dropped before it. The last tests end a write early,
 * through a reader failure, an unusable destination or a stop request, and check the error, the
 * reader's cancel count or the bytes left behind.
 */
#include "audio/WorkFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "audio/MediaFixtures.h"
#include "core/Errors.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::samplesOf;
// Serves both as an invalid number in the size tests and as the missing presentation time of a
// scripted buffer.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Hands out prepared buffers; samples are numbered so that their origin shows.
class ScriptedReader final : public PcmReader {
  public:
    // One scripted buffer: {4 / 16000.0, 4, 5} delivers the samples 5, 6, 7, 8, to be placed at
    // frame 4 of a file that starts at 0.
    struct Piece {
        double time;    // presentation time, NaN for none
        int samples;    // count; -1 for a buffer without data
        int16_t first;  // value of the first sample, then counting up
    };
    explicit ScriptedReader(std::vector<Piece> pieces, ReaderStatus end = ReaderStatus::completed,
                            std::exception_ptr failure = nullptr)
        : pieces_(std::move(pieces)), end_(end), failure_(std::move(failure)) {}

    std::optional<PcmBuffer> nextBuffer() override {
        if (next_ == pieces_.size()) {
            // The final status is set before onEnd runs, so a callback already sees the reader as
            // ended. Until this point status() stays at reading, even when the script is going to
            // end in failure.
            status_ = end_;
            if (onEnd) onEnd();
            return std::nullopt;
        }
        const Piece& piece = pieces_[next_++];
        // A buffer without data still uses up its place in the script, and the caller has to go on
        // asking for more.
        if (piece.samples < 0) return PcmBuffer{std::nullopt, piece.time};
        current_.resize(static_cast<std::size_t>(piece.samples));
        std::iota(current_.begin(), current_.end(), piece.first);
        // The span points into current_, which the next call resizes and refills, so the bytes
        // must be consumed before nextBuffer is called again.
        return PcmBuffer{std::as_bytes(std::span<const int16_t>(current_)), piece.time};
    }
    ReaderStatus status() const override { return status_; }
    std::exception_ptr error() const override {
        // The stored failure shows only while the status is failed, so it is null before the
        // script ends and again after a cancel.
        return status_ == ReaderStatus::failed ? failure_ : nullptr;
    }
    void cancelReading() override {
        // Counted rather than flagged, so that a test can tell one cancel from several.
        ++cancels;
        status_ = ReaderStatus::cancelled;
    }

    int cancels = 0;
    // Runs inside nextBuffer once the pieces are used up, which lets a test act between the last
    // audio and the silence that fills the rest of the file.
    std::function<void()> onEnd;

  private:
    std::vector<Piece> pieces_;
    std::size_t next_ = 0;
    ReaderStatus status_ = ReaderStatus::reading;
    ReaderStatus end_;
    std::exception_ptr failure_;
    std::vector<int16_t> current_;
};

// Returns the text of a thrown Error or of a type derived from it. An exception of an unrelated
// type passes through and fails the test, so the template argument checks the type as well as the
// message.
template <typename Error>
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(WorkFileSizes, FollowTheRangeAndItsLimits) {
    struct Case {
        const char* name;
        double start, end;
        std::optional<std::int64_t> bytes;
    };
    // Two bytes per frame: the window from 298.5 to 601.5 is 303 s, so 303 * 16000 * 2 = 9696000.
    // The upper limit comes from the 32-bit RIFF size, which is the data size plus 36: 4294967258
    // + 36 = 4294967294 still fits, and one more frame would make it 4294967296, which is 2^32. A
    // range that rounds to zero frames has no size, just like an empty or reversed one.
    const Case cases[] = {
        {"half a second", 0, 0.5, 16000},
        {"a window with both overlaps", 298.5, 601.5, 9696000},
        {"36 hours", 0, 129600, 4147200000},
        {"the largest data chunk", 0, 2147483629 / 16000.0, 4294967258},
        {"one frame beyond it", 0, 2147483630 / 16000.0, std::nullopt},
        {"a rounded-up single frame", 0, 0.6 / 16000, 2},
        {"a range rounding to no frame", 10, 10 + 0.4 / 16000, std::nullopt},
        {"an empty range", 5, 5, std::nullopt},
        {"a reversed range", 6, 5, std::nullopt},
        {"an infinite end", 0, std::numeric_limits<double>::infinity(), std::nullopt},
        {"a NaN start", kNaN, 1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(WorkFile::dataBytes(c.start, c.end), c.bytes) << c.name;
}

TEST(WorkFileSizes, SamplePositionsRoundHalvesAwayFromZero) {
    // The extra 1e-12 s moves the product just past the half, so floating-point error in 2.5 /
    // 16000 cannot leave it slightly below and turn 3 into 2.
    EXPECT_EQ(WorkFile::sampleCount(2.5 / 16000 + 1e-12), 3);
    EXPECT_EQ(WorkFile::sampleCount(-2.5 / 16000 - 1e-12), -3);
    EXPECT_EQ(WorkFile::sampleCount(1.25), 20000);
    EXPECT_EQ(WorkFile::sampleCount(-0.01), -160);
    EXPECT_EQ(WorkFile::sampleCount(1e300), std::nullopt);
    EXPECT_EQ(WorkFile::sampleCount(kNaN), std::nullopt);
}

TEST(WorkFileSizes, AcceptedDurationsArePositiveFiniteAndUnder36Hours) {
    struct Case {
        double seconds;
        bool accepted;
    };
    // Both ends are exclusive: 0 is refused, and so is 129600 s, which is exactly 36 hours. NaN
    // has to be refused explicitly or by a comparison that fails for it.
    const Case cases[] = {{129599.9, true},
                          {0.001, true},
                          {129600, false},
                          {0, false},
                          {-1, false},
                          {kNaN, false},
                          {std::numeric_limits<double>::infinity(), false}};
    for (const Case& c : cases)
        EXPECT_EQ(WorkFile::acceptsDuration(c.seconds), c.accepted) << c.seconds;
}

TEST(WorkFileHeader, HoldsTheFinalSizesOfAMonoPcmFile) {
    const auto h = WorkFile::header(9696000);
    // Little-endian fields: 9696000 is 0x0093F300 in the data size, and the RIFF size is 36 more,
    // 0x0093F324. Between them stand 16000 frames per second (0x3E80), 32000 bytes per second
    // (0x7D00), 2 bytes per frame and 16 bits per sample.
    const unsigned char expected[44] = {
        'R', 'I', 'F', 'F', 0x24, 0xF3, 0x93, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
        ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x80, 0x3E, 0,    0,    0x00, 0x7D,
        0,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0x00, 0xF3, 0x93, 0x00};
    for (std::size_t i = 0; i < 44; ++i)
        EXPECT_EQ(static_cast<unsigned char>(h[i]), expected[i]) << "byte " << i;
}

class WorkFileWrite : public ::testing::Test {
  protected:
    void SetUp() override { destination_ = testing::scratchDirectory() / "chunk.wav"; }

    // Writes [start, start + frames / 16000] from the reader and returns its samples.
    std::vector<int16_t> write(ScriptedReader& reader, std::int64_t frames, double start = 0) {
        WorkFile::write(reader, destination_, start, frames * 2, std::stop_token());
        // The file has its full announced length however much audio the reader delivered, because
        // gaps and the tail are filled with silence.
        EXPECT_EQ(fs::file_size(destination_), 44 + static_cast<std::uintmax_t>(frames) * 2);
        return samplesOf(destination_);
    }

    fs::path destination_;
};

TEST_F(WorkFileWrite, PlacesEveryBufferAtItsPresentationTime) {
    struct Case {
        const char* name;
        double start;
        std::vector<ScriptedReader::Piece> pieces;
        std::int64_t frames;
        std::vector<int16_t> expected;  // sample values; 0 is silence
    };
    const auto run = [](int16_t first, int count) {
        std::vector<int16_t> values(static_cast<std::size_t>(count));
        std::iota(values.begin(), values.end(), first);
        return values;
    };
    const auto join = [](std::vector<std::vector<int16_t>> parts) {
        std::vector<int16_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::vector<int16_t> none;
    // The write position decides what is kept. In the 10 ms case 200 frames are written when a
    // buffer for frame 40 arrives, so its first 160 samples are dropped and the remaining 10 start
    // at 1000 + 160 = 1160. In the range-start case 0.999 s lies 16 frames before 1.0 s, so the
    // values 1 to 16 go and 17 to 20 stay. A buffer without a time continues at the write
    // position.
    const Case cases[] = {
        {"contiguous buffers", 0, {{0, 4, 1}, {4 / 16000.0, 4, 5}}, 8, run(1, 8)},
        {"a 0.25 s hole becomes 4000 silent frames",
         0,
         {{0, 2, 1}, {(2 + 4000) / 16000.0, 2, 3}},
         4004,
         join({run(1, 2), std::vector<int16_t>(4000, 0), run(3, 2)})},
        {"a buffer 10 ms before the write position loses 160 frames",
         0,
         {{0, 200, 1}, {40 / 16000.0, 170, 1000}},
         210,
         join({run(1, 200), run(1160, 10)})},
        {"a buffer without a time follows the previous one",
         0,
         {{0, 3, 1}, {kNaN, 3, 10}},
         6,
         join({run(1, 3), run(10, 3)})},
        {"a buffer without data is skipped",
         0,
         {{0, 2, 1}, {kNaN, -1, 0}, {kNaN, 2, 7}},
         4,
         join({run(1, 2), run(7, 2)})},
        {"audio before the range start is dropped",
         1.0,
         {{0.999, 20, 1}, {1.0 + 4 / 16000.0, 4, 100}},
         8,
         join({run(17, 4), run(100, 4)})},
        {"decoded audio beyond the end is cut off", 0, {{0, 10, 1}}, 6, run(1, 6)},
        {"a short decode is padded with silence",
         0,
         {{0, 3, 1}},
         6,
         join({run(1, 3), std::vector<int16_t>(3, 0)})},
        {"a buffer after the end adds nothing",
         0,
         {{0, 2, 1}, {1.0, 5, 9}},
         4,
         join({run(1, 2), std::vector<int16_t>(2, 0)})},
        {"no buffers at all give silence", 0, {}, 5, std::vector<int16_t>(5, 0)},
    };
    for (const Case& c : cases) {
        ScriptedReader reader(c.pieces);
        EXPECT_EQ(write(reader, c.frames, c.start), c.expected) << c.name;
    }
}

TEST_F(WorkFileWrite, LongSilenceIsWrittenInFullAndTheHeaderMatches) {
    // The two samples belong at 3.0 * 16000 = frame 48000, which leaves 96000 bytes of silence
    // before them and 103996 after, each more than one 64 KiB piece.
    ScriptedReader reader({{3.0, 2, 1}});
    const auto samples = write(reader, 100000);  // 200000 bytes: several 64 KiB pieces
    EXPECT_EQ(samples[48000], 1);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 100000 - 2);
    const std::vector<char> bytes = readBytes(destination_);
    const auto h = WorkFile::header(200000);
    EXPECT_TRUE(std::equal(h.begin(), h.end(), reinterpret_cast<const std::byte*>(bytes.data())));
    // An independent reader must accept the header too; run fails the test if soxi exits with an
    // error.
    testing::run("soxi '" + destination_.string() + "'");
}

TEST_F(WorkFileWrite, OverwritesAnExistingFileFromTheStart) {
    // The old file is far longer than the 52 bytes to be written, so the size check in write would
    // reveal any leftover tail.
    std::ofstream(destination_, std::ios::binary) << std::string(100000, 'x');
    ScriptedReader reader({{0, 4, 1}});
    EXPECT_EQ(write(reader, 4), (std::vector<int16_t>{1, 2, 3, 4}));
}

TEST_F(WorkFileWrite, ReportsTheReadersFailure) {
    // The reader's own exception must come out with its type and text unchanged.
    ScriptedReader withError({{0, 2, 1}}, ReaderStatus::failed,
                             std::make_exception_ptr(PlatformError("音声を復号できません: x")));
    EXPECT_EQ(messageOf<PlatformError>(
                  [&] { WorkFile::write(withError, destination_, 0, 100, std::stop_token()); }),
              "音声を復号できません: x");
    // A failed reader may have no exception to pass on, and then a general message takes its
    // place.
    ScriptedReader withoutError({{0, 2, 1}}, ReaderStatus::failed);
    EXPECT_EQ(messageOf<TranscribeError>(
                  [&] { WorkFile::write(withoutError, destination_, 0, 100, std::stop_token()); }),
              "音声の読み込み中にエラーが発生しました。");
}

TEST_F(WorkFileWrite, ReportsFilesThatCannotBeCreatedOrWritten) {
    ScriptedReader reader({{0, 2, 1}});
    EXPECT_EQ(messageOf<TranscribeError>([&] {
                  WorkFile::write(reader, destination_.parent_path() / "missing" / "chunk.wav", 0,
                                  100, std::stop_token());
              }),
              "一時ファイルを作成できません。");
    EXPECT_EQ(reader.cancels, 1) << "a reader still reading is stopped";

    // On Linux /dev/full opens normally but refuses writes with a no-space error, so this reaches
    // the write failure rather than the create failure above.
    ScriptedReader full({{0, 2, 1}});
    const std::string message = messageOf<PlatformError>(
        [&] { WorkFile::write(full, "/dev/full", 0, 100, std::stop_token()); });
    EXPECT_NE(message.find("/dev/full"), std::string::npos) << message;
}

TEST_F(WorkFileWrite, StopsAtTheNextCheckWhenCancelled) {
    std::stop_source stop;
    // Stopped before the call, yet the header is still written, because the first check comes
    // after it.
    stop.request_stop();
    ScriptedReader first({{0, 2, 1}});
    EXPECT_THROW(WorkFile::write(first, destination_, 0, 100, stop.get_token()), CancellationError);
    EXPECT_EQ(fs::file_size(destination_), 44u) << "only the header was written";
    EXPECT_EQ(first.cancels, 1);

    // A stop during the tail ends it before the next silence write.
    std::stop_source late;
    ScriptedReader tail({{0, 2, 1}});
    // The stop arrives while nextBuffer reports the end. The two samples, 4 bytes, are kept, and
    // none of the nearly 10 MB of silence follows.
    tail.onEnd = [&] { late.request_stop(); };
    EXPECT_THROW(WorkFile::write(tail, destination_, 0, 10'000'000, late.get_token()),
                 CancellationError);
    EXPECT_EQ(fs::file_size(destination_), 44u + 4u) << "the partial file stays";
}

}  // namespace
}  // namespace kotovane
