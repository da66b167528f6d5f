#include "audio/MediaDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include "audio/MediaInput.h"
#include "audio/MpegAudioIndex.h"
#include "core/Errors.h"
#include "core/PlatformText.h"

namespace kotovane {
namespace {

constexpr int kOutputRate = AudioExtractor::kSampleRate;
// Input sample rates the resampler takes: from telephone-grade audio to 768 kHz.
constexpr int kLowestInputRate = 1000;
constexpr int kHighestInputRate = 768000;
// Decoding starts this long before the range, so that the decoder's and the
// resampler's state is settled when the first wanted sample comes out.
constexpr double kPreroll = 0.5;
// Demuxing stops once packets start this long after the range's end; the rest of the
// decoder's and resampler's delay is flushed out at the end.
constexpr double kReadBeyond = 0.5;
// A buffer collects decoded frames up to about this many samples while they are
// contiguous, so the file is written in large pieces.
constexpr std::size_t kBufferSamples = 16384;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;

// Owns the channel layout a resampler was made for (a custom layout holds a map).
class ChannelLayout {
  public:
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;
    // A copy of source, with an unordered layout replaced by the default order.
    bool assign(const AVChannelLayout& source) {
        av_channel_layout_uninit(&layout_);
        if (source.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&layout_, source.nb_channels);
            return source.nb_channels > 0;
        }
        return av_channel_layout_copy(&layout_, &source) == 0;
    }
    const AVChannelLayout& get() const { return layout_; }
    // FFmpeg 5 takes layouts by non-const pointer without changing them.
    AVChannelLayout* pointer() { return &layout_; }

  private:
    AVChannelLayout layout_{};
};

std::string ffmpegMessage(int error) {
    // A system call's failure inside FFmpeg is its errno, negated.
    if (error < 0 && error > -4096) return systemErrorText(-error);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0) return "FFmpeg error " + std::to_string(error);
    return text;
}

PlatformError ffmpegError(std::string_view operation, const std::filesystem::path& path,
                          int error) {
    std::string message(operation);
    message += "できません: ";
    message += path.string();
    message += "（";
    message += ffmpegMessage(error);
    message += "）";
    return PlatformError(std::move(message), error);
}

// Failures of the machine rather than of the file's content. FFmpeg's demuxers also
// answer EINVAL and the like for content they cannot parse, so only these count.
bool isSystemError(int error) {
    return error == AVERROR(EIO) || error == AVERROR(ENOMEM) || error == AVERROR(EACCES) ||
           error == AVERROR(ENOENT) || error == AVERROR(EMFILE) || error == AVERROR(ENFILE);
}

// FFmpeg logs to standard error by default; the application keeps no log, and every
// failure reaches the user through the error thrown.
void silenceLibraryLog() {
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

// Opens the container over input. fmt is the format found by a probe of the input, or
// null to let FFmpeg probe it.
FormatContext openFormat(const std::filesystem::path& path, MediaInput& input,
                         const AVInputFormat* fmt, int& error) {
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        error = AVERROR(ENOMEM);
        return FormatContext();
    }
    raw->pb = input.context();
    raw->interrupt_callback = input.interruptCallback();
    // On failure the context is freed (the input stays ours) and raw is null.
    error = avformat_open_input(&raw, path.c_str(), fmt, nullptr);
    return FormatContext(error < 0 ? nullptr : raw);
}

TranscribeError emptyFile(const std::filesystem::path& path) {
    return TranscribeError("ファイルが空です: " + path.string());
}
TranscribeError notMedia(const std::filesystem::path& path) {
    return TranscribeError("音声・動画ファイルとして認識できません: " + path.string());
}
TranscribeError damagedFile(const std::filesystem::path& path) {
    return TranscribeError("ファイルが壊れているため読み取れません: " + path.string());
}

// A failure of the probe: the stop, the machine, or the file's content.
[[noreturn]] void throwProbeFailure(const MediaInput& input, const std::filesystem::path& path,
                                    int error, bool recognised) {
    if (input.stopRequested()) throw CancellationError();
    // A corrupt table makes the demuxer ask for absurd amounts of memory.
    if (!input.budgetSpent() && error != AVERROR(ENOMEM) && isSystemError(error))
        throw ffmpegError("メディアファイルを読み込み", path, error);
    if (!recognised) throw notMedia(path);
    throw damagedFile(path);
}

double seconds(int64_t ts, AVRational timeBase) {
    if (ts == AV_NOPTS_VALUE) return kNaN;
    return static_cast<double>(ts) * av_q2d(timeBase);
}

// Seek points are kept this far apart in an indexed stream.
constexpr double kSeekPointSpacing = 2.0;

struct Demuxed {
    double end = kNaN;              // end of the last packet over every stream, container seconds
    std::vector<double> streamEnd;  // the same for each stream, NaN where none was seen
    // The byte position and time stamp of the first packet of the track asked for.
    int64_t firstPosition = -1;
    int64_t firstTimestamp = AV_NOPTS_VALUE;
};

// What the header of a file (tags, the tables of a long MP4's moov box, the packets
// the stream information is read from) can need, and what a demuxer may read without
// finding a packet: a file that holds nothing readable past that is damaged, however
// large it claims or happens to be (a sparse file of a terabyte).
constexpr std::int64_t kHeaderBytes = std::int64_t{256} << 20;
constexpr std::int64_t kBytesWithoutPacket = std::int64_t{64} << 20;

// Reads every packet once, without decoding.
Demuxed demuxAll(AVFormatContext* format, int track, const std::filesystem::path& path,
                 MediaInput& input) {
    Packet packet(av_packet_alloc());
    if (!packet) throw PlatformError("メモリを確保できません", AVERROR(ENOMEM));
    std::vector<double> streamEnd(format->nb_streams, kNaN);
    Demuxed result;
    int read;
    // The file about once, plus some seeking about its header and tail: a damaged file
    // that sends the demuxer in circles is stopped well before it repeats; and no more
    // than kBytesWithoutPacket between two packets.
    const std::int64_t end = input.bytesRead() + 4 * input.size() + (std::int64_t{64} << 20);
    const auto allow = [&] {
        input.limitReads(std::min(kBytesWithoutPacket, end - input.bytesRead()));
    };
    allow();
    while ((read = av_read_frame(format, packet.get())) >= 0) {
        allow();
        const int index = packet->stream_index;
        if (index >= 0 && static_cast<unsigned>(index) < streamEnd.size()) {
            const AVRational timeBase = format->streams[index]->time_base;
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const double time = seconds(ts, timeBase);
            if (index == track && result.firstPosition < 0 && packet->pos >= 0) {
                result.firstPosition = packet->pos;
                result.firstTimestamp = ts;
            }
            const double length = seconds(packet->duration, timeBase);
            double packetEnd = std::isfinite(time) ? time : streamEnd[index];
            if (std::isfinite(length)) packetEnd += length;
            if (std::isfinite(packetEnd)) {
                streamEnd[index] = packetEnd;
                if (!(packetEnd <= result.end)) result.end = packetEnd;
            }
        }
        av_packet_unref(packet.get());
    }
    if (input.stopRequested()) throw CancellationError();
    if (input.budgetSpent()) throw damagedFile(path);
    // A damaged tail ends the pass like the end of the file; only a failure of the
    // system itself is an error.
    if (isSystemError(read)) throw ffmpegError("メディアファイルを読み込み", path, read);
    result.streamEnd = std::move(streamEnd);
    return result;
}

// Where the first packet of the track lies, reading no further than it.
Demuxed firstPacket(AVFormatContext* format, int track, const MediaInput& input) {
    Demuxed result;
    Packet packet(av_packet_alloc());
    if (!packet) throw PlatformError("メモリを確保できません", AVERROR(ENOMEM));
    while (av_read_frame(format, packet.get()) >= 0) {
        const bool found = packet->stream_index == track;
        if (found) {
            result.firstPosition = packet->pos;
            result.firstTimestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        }
        av_packet_unref(packet.get());
        if (found) break;
    }
    if (input.stopRequested()) throw CancellationError();
    return result;
}

// The seconds of audio a RIFF WAV header declares when they are more than the file
// holds (it was cut), else nullopt. A size of 0 or near 4 GiB is what a writer that
// could not seek back leaves: no declaration at all.
std::optional<double> cutWavDeclares(int fd, std::int64_t fileSize) {
    const auto u32 = [](const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    unsigned char header[12];
    if (::pread(fd, header, sizeof header, 0) != sizeof header ||
        std::string_view(reinterpret_cast<const char*>(header), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<const char*>(header) + 8, 4) != "WAVE")
        return std::nullopt;
    std::uint32_t byteRate = 0;
    std::int64_t at = 12;
    // A few chunks at most come before the data; a header is not searched forever.
    for (int chunks = 0; chunks < 64 && at + 8 <= fileSize; ++chunks) {
        unsigned char chunk[20];
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        if (got < 8) return std::nullopt;
        const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
        const std::uint32_t size = u32(chunk + 4);
        if (id == "fmt " && got == 20) byteRate = u32(chunk + 16);  // after format, channels, rate
        if (id == "data") {
            if (byteRate == 0 || size == 0 || size >= 0x7FFF0000u) return std::nullopt;
            if (at + 8 + static_cast<std::int64_t>(size) <= fileSize) return std::nullopt;
            return static_cast<double>(size) / byteRate;
        }
        at += 8 + static_cast<std::int64_t>(size) + (size & 1);
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const MediaAsset> openMediaAsset(const std::filesystem::path& file,
                                                 std::stop_token stop) {
    silenceLibraryLog();
    MediaInput input(file, std::move(stop));
    if (input.size() == 0) throw emptyFile(file);
    // The header is read within a fixed budget, whatever the file's size; the pass that
    // measures an unindexed file below gets its own.
    input.limitReads(kHeaderBytes);
    const AVInputFormat* fmt = nullptr;
    const int score = av_probe_input_buffer2(input.context(), &fmt, file.c_str(), nullptr, 0, 0);
    if (score < 0 || fmt == nullptr) throwProbeFailure(input, file, score, false);
    // A format chosen for the name's extension alone says nothing of the content.
    const bool recognised = score > AVPROBE_SCORE_EXTENSION;
    int error = 0;
    FormatContext format = openFormat(file, input, fmt, error);
    if (!format) throwProbeFailure(input, file, error, recognised);
    error = avformat_find_stream_info(format.get(), nullptr);
    if (error < 0) throwProbeFailure(input, file, error, recognised);
    if (format->nb_streams == 0) throw notMedia(file);

    std::vector<int> audioTracks;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audioTracks.push_back(static_cast<int>(i));
    }
    const double origin =
        format->start_time != AV_NOPTS_VALUE ? seconds(format->start_time, AV_TIME_BASE_Q) : 0.0;
    double duration = kNaN;
    const bool estimated = format->duration == AV_NOPTS_VALUE ||
                           format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (!estimated) duration = seconds(format->duration, AV_TIME_BASE_Q);
    // MP3 has no index: without one every seek demuxes the file from its start, and the
    // later windows of a long recording would cost ever more. The probe indexes it.
    const bool unindexed = std::string_view(format->iformat->name) == "mp3";
    int indexedTrack = unindexed && !audioTracks.empty() ? audioTracks.front() : -1;
    Demuxed demuxed;
    if (estimated) {
        // The container only guessed (from the bit rate) or knows nothing: measure.
        demuxed = demuxAll(format.get(), indexedTrack, file, input);
        duration = demuxed.end - origin;
    } else if (indexedTrack >= 0) {
        demuxed = firstPacket(format.get(), indexedTrack, input);
    }
    // A WAV file cut short still declares its whole length, which the demuxer drops
    // for what the file holds: the declared one is the recording's, and extraction
    // then finds where its audio ends.
    std::optional<double> declaredWav;
    if (std::string_view(format->iformat->name) == "wav" && audioTracks.size() == 1) {
        declaredWav = cutWavDeclares(input.descriptor(), input.size());
        if (declaredWav && std::isfinite(duration) && *declaredWav > duration)
            duration = *declaredWav;
    }
    // Where each audio track should end, so that extraction can tell a damaged or cut
    // file from a quiet one.
    const bool audioOnly = audioTracks.size() == format->nb_streams;
    std::vector<double> audioEnds;
    for (const int track : audioTracks) {
        const AVStream* stream = format->streams[track];
        double end = kNaN;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            const double begin = stream->start_time != AV_NOPTS_VALUE
                                     ? seconds(stream->start_time, stream->time_base)
                                     : origin;
            end = begin + seconds(stream->duration, stream->time_base) - origin;
        }
        if (!std::isfinite(end) && static_cast<std::size_t>(track) < demuxed.streamEnd.size())
            end = demuxed.streamEnd[track] - origin;
        if (!std::isfinite(end) && audioOnly) end = duration;
        if (declaredWav) end = duration;
        audioEnds.push_back(end);
    }
    std::vector<SeekPoint> seekPoints;
    if (indexedTrack >= 0 && demuxed.firstPosition >= 0 &&
        demuxed.firstTimestamp != AV_NOPTS_VALUE) {
        const AVRational timeBase = format->streams[indexedTrack]->time_base;
        seekPoints =
            indexMpegAudioFrames(file, demuxed.firstPosition, demuxed.firstTimestamp, timeBase.num,
                                 timeBase.den, kSeekPointSpacing, input.stopToken());
    }
    if (seekPoints.empty()) indexedTrack = -1;
    return std::make_shared<const MediaAsset>(file, duration, std::move(audioTracks), origin,
                                              indexedTrack, std::move(seekPoints),
                                              std::move(audioEnds), input.identity());
}

struct FfmpegAudioReader::State {
    void fail(std::exception_ptr cause) {
        status = ReaderStatus::failed;
        failure = std::move(cause);
    }
    // A decoded frame that cannot be turned into the work format.
    void failFrame() {
        fail(std::make_exception_ptr(TranscribeError("音声フレームを読み込めません。")));
    }

    // Reads the next packet of the track into packet; AVERROR_EOF at the end of the
    // file or past the range.
    int readPacket() {
        while (true) {
            const int result = av_read_frame(format.get(), packet.get());
            if (result < 0) return result;
            if (packet->stream_index != track) {
                av_packet_unref(packet.get());
                continue;
            }
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const double t = seconds(ts, stream->time_base) - origin;
            if (std::isfinite(t) && t > end + kReadBeyond) {
                av_packet_unref(packet.get());
                return AVERROR_EOF;
            }
            return 0;
        }
    }

    // Leaves the next decoded frame in frame: 0, AVERROR_EOF when the decoder is
    // drained, or another negative value after a failure (status is then failed).
    int receiveFrame() {
        int errorsInARow = 0;
        while (true) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                ++framesDecoded;
                return 0;
            }
            if (received == AVERROR_EOF) return AVERROR_EOF;
            if (received != AVERROR(EAGAIN)) {
                // A damaged packet is skipped, as players do; the gap becomes silence.
                noteDecodeError(received);
                if (++errorsInARow < 64) continue;
            }
            errorsInARow = 0;
            if (flushSent) return AVERROR_EOF;  // drained, and asking for more input
            if (!packetPending) {
                const int read = readPacket();
                if (read == AVERROR_EOF) {
                    avcodec_send_packet(codec.get(), nullptr);
                    flushSent = true;
                    continue;
                }
                if (read < 0) {
                    fail(std::make_exception_ptr(ffmpegError("音声を読み込み", path, read)));
                    return read;
                }
                packetPending = true;
            }
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            if (sent == AVERROR(EAGAIN)) continue;  // take the decoder's output first
            av_packet_unref(packet.get());
            packetPending = false;
            if (sent == AVERROR(ENOMEM)) {
                fail(std::make_exception_ptr(ffmpegError("音声を復号", path, sent)));
                return sent;
            }
            if (sent < 0) noteDecodeError(sent);
        }
    }

    void noteDecodeError(int error) {
        ++decodeErrors;
        lastDecodeError = error;
    }

    bool matchesResampler(const AVFrame& input) const {
        return resampler && input.sample_rate == inputRate && input.format == inputFormat &&
               av_channel_layout_compare(&input.ch_layout, &inputLayout.get()) == 0;
    }

    bool makeResampler(const AVFrame& input) {
        resampler.reset();
        // A rate no recording has (a damaged header can claim a gigahertz) would make the
        // resampler build its filter for minutes.
        if (input.sample_rate < kLowestInputRate || input.sample_rate > kHighestInputRate ||
            !inputLayout.assign(input.ch_layout))
            return false;
        SwrContext* raw = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;  // native order: owns nothing
        if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, kOutputRate, inputLayout.pointer(),
                                static_cast<AVSampleFormat>(input.format), input.sample_rate, 0,
                                nullptr) < 0)
            return false;
        Resampler made(raw);
        if (swr_init(made.get()) < 0) return false;
        resampler = std::move(made);
        inputRate = input.sample_rate;
        inputFormat = input.format;
        return true;
    }

    // The frame's presentation time in source seconds, NaN when it has none.
    double frameTime(const AVFrame& input) const {
        const int64_t pts = input.pts != AV_NOPTS_VALUE ? input.pts : input.best_effort_timestamp;
        return seconds(pts, stream->time_base) - origin;
    }

    // A new resampler's output samples fall at its first input's time plus multiples of
    // 1/16000 s. Silence is fed in first so that this grid becomes k/16000 s of source
    // time, the grid of every work file of a range that starts on a sample: otherwise
    // a range read after a seek would be off by a fraction of a sample. Appends the
    // silence's output to samples and returns the time of its first sample.
    std::optional<double> padToOutputGrid(double inputTime) {
        const int64_t period = inputRate / std::gcd(inputRate, kOutputRate);
        const auto index = static_cast<int64_t>(std::llround(inputTime * inputRate));
        const int64_t pad = ((index % period) + period) % period;
        const double gridTime = static_cast<double>(index - pad) / inputRate;
        if (pad == 0) return gridTime;
        Frame silence(av_frame_alloc());
        if (!silence) return std::nullopt;
        silence->format = inputFormat;
        silence->sample_rate = inputRate;
        silence->nb_samples = static_cast<int>(pad);
        if (av_channel_layout_copy(&silence->ch_layout, &inputLayout.get()) < 0 ||
            av_frame_get_buffer(silence.get(), 0) < 0 ||
            av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                                   silence->ch_layout.nb_channels,
                                   static_cast<AVSampleFormat>(inputFormat)) < 0)
            return std::nullopt;
        const int room = swr_get_out_samples(resampler.get(), silence->nb_samples);
        const std::size_t used = samples.size();
        samples.resize(used + static_cast<std::size_t>(std::max(room, 0)));
        uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + used);
        const int made =
            swr_convert(resampler.get(), &out, std::max(room, 0),
                        const_cast<const uint8_t**>(silence->extended_data), silence->nb_samples);
        if (made < 0) return std::nullopt;
        samples.resize(used + static_cast<std::size_t>(made));
        return gridTime;
    }

    // Appends the resampler's remaining output to samples.
    bool drainResampler() {
        if (!resampler) return true;
        while (true) {
            const int room = std::max(swr_get_out_samples(resampler.get(), 0), 0) + 64;
            const std::size_t used = samples.size();
            samples.resize(used + static_cast<std::size_t>(room));
            uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + used);
            const int made = swr_convert(resampler.get(), &out, room, nullptr, 0);
            if (made < 0) {
                samples.resize(used);
                return false;
            }
            samples.resize(used + static_cast<std::size_t>(made));
            if (made == 0) return true;
        }
    }

    std::optional<PcmBuffer> nextBuffer();

    std::filesystem::path path;
    std::optional<MediaInput> input;  // outlives format, which reads through it
    int track = -1;
    double origin = 0;
    int indexedTrack = -1;
    const std::vector<SeekPoint>* seekPoints = nullptr;  // owned by the asset
    double start = 0;
    double end = std::numeric_limits<double>::infinity();

    FormatContext format;
    AVStream* stream = nullptr;  // owned by format
    const AVCodec* decoder = nullptr;
    CodecContext codec;
    Frame frame{av_frame_alloc()};
    Packet packet{av_packet_alloc()};
    Resampler resampler;
    ChannelLayout inputLayout;
    int inputRate = 0;
    int inputFormat = -1;

    ReaderStatus status = ReaderStatus::unknown;
    std::exception_ptr failure;
    bool frameHeld = false;  // frame holds a decoded frame not yet converted
    bool flushSent = false;
    bool packetPending = false;  // packet holds input the decoder has not yet taken
    bool decoderDone = false;
    int64_t framesDecoded = 0;
    int64_t decodeErrors = 0;
    int lastDecodeError = 0;
    std::vector<int16_t> samples;
};

std::optional<PcmBuffer> FfmpegAudioReader::State::nextBuffer() {
    if (status != ReaderStatus::reading) return std::nullopt;
    samples.clear();
    double bufferTime = kNaN;
    double nextTime = kNaN;  // where the collected samples end, when known

    while (samples.size() < kBufferSamples && !decoderDone) {
        if (!frameHeld) {
            const int received = receiveFrame();
            if (received == AVERROR_EOF) {
                decoderDone = true;
                if (!drainResampler()) {
                    failFrame();
                    return std::nullopt;
                }
                break;
            }
            if (received < 0) return std::nullopt;
            frameHeld = true;
        }
        AVFrame& input = *frame;
        if (!matchesResampler(input)) {
            // The stream changed its format: finish the old conversion first.
            if (!drainResampler()) {
                failFrame();
                return std::nullopt;
            }
            resampler.reset();
            if (!samples.empty()) break;
            if (!makeResampler(input)) {
                failFrame();
                return std::nullopt;
            }
            const double inputTime = frameTime(input);
            if (std::isfinite(inputTime)) {
                const std::optional<double> padded = padToOutputGrid(inputTime);
                if (!padded) {
                    failFrame();
                    return std::nullopt;
                }
                if (!samples.empty()) {
                    bufferTime = *padded;
                    nextTime = bufferTime + static_cast<double>(samples.size()) / kOutputRate;
                }
            }
        }
        // The resampler still holds earlier input: its output begins that much earlier.
        // The delay is taken in units of 1 / (input rate x output rate), which is exact.
        const int64_t delayBase = static_cast<int64_t>(inputRate) * kOutputRate;
        const double delay = static_cast<double>(swr_get_delay(resampler.get(), delayBase)) /
                             static_cast<double>(delayBase);
        const double outputTime = frameTime(input) - delay;
        if (!samples.empty() && std::isfinite(outputTime) && std::isfinite(nextTime) &&
            std::abs(outputTime - nextTime) > 1.0 / kOutputRate)
            break;  // not contiguous: this frame starts the next buffer

        const int room = swr_get_out_samples(resampler.get(), input.nb_samples);
        const std::size_t used = samples.size();
        samples.resize(used + static_cast<std::size_t>(std::max(room, 0)));
        uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + used);
        const int made =
            swr_convert(resampler.get(), &out, std::max(room, 0),
                        const_cast<const uint8_t**>(input.extended_data), input.nb_samples);
        av_frame_unref(frame.get());
        frameHeld = false;
        if (made < 0) {
            failFrame();
            return std::nullopt;
        }
        samples.resize(used + static_cast<std::size_t>(made));
        if (used == 0) bufferTime = outputTime;
        if (std::isfinite(bufferTime)) {
            nextTime = bufferTime + static_cast<double>(samples.size()) / kOutputRate;
            if (nextTime <= start) {
                samples.clear();  // wholly before the range
                bufferTime = nextTime = kNaN;
            }
        } else {
            nextTime = kNaN;
        }
    }

    if (samples.empty()) {
        if (framesDecoded == 0 && decodeErrors > 0) {
            fail(std::make_exception_ptr(ffmpegError("音声を復号", path, lastDecodeError)));
        } else {
            status = ReaderStatus::completed;
        }
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::byte*>(samples.data());
    return PcmBuffer{std::span<const std::byte>(bytes, samples.size() * sizeof(int16_t)),
                     bufferTime};
}

FfmpegAudioReader::FfmpegAudioReader(const MediaAsset& asset, int track, std::stop_token stop)
    : state_(std::make_unique<State>()) {
    silenceLibraryLog();
    State& s = *state_;
    s.path = asset.path();
    s.track = track;
    s.origin = asset.origin();
    s.indexedTrack = asset.indexedTrack();
    s.seekPoints = &asset.seekPoints();
    if (!s.frame || !s.packet) throw PlatformError("メモリを確保できません", AVERROR(ENOMEM));
    s.input.emplace(asset.path(), std::move(stop));
    // Every window reads the file that was measured: one replaced or written to since
    // would mix two recordings in one transcript.
    if (asset.identity() && s.input->identity() != *asset.identity())
        throw TranscribeError("元のファイルが処理の途中で置き換えられたか変更されました: " +
                              asset.path().string());
    int error = 0;
    s.format = openFormat(asset.path(), *s.input, nullptr, error);
    if (!s.format) {
        if (s.input->stopRequested()) throw CancellationError();
        throw ffmpegError("メディアファイルを開くことが", asset.path(), error);
    }
}

FfmpegAudioReader::~FfmpegAudioReader() = default;

void FfmpegAudioReader::setTimeRange(double start, double end) {
    state_->start = start;
    state_->end = end;
}

bool FfmpegAudioReader::attachOutput() {
    State& s = *state_;
    AVFormatContext* format = s.format.get();
    const auto usable = [&] {
        if (s.track < 0 || static_cast<unsigned>(s.track) >= format->nb_streams) return false;
        const AVCodecParameters* parameters = format->streams[s.track]->codecpar;
        return parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->sample_rate > 0 &&
               parameters->ch_layout.nb_channels > 0;
    };
    // Most containers describe their streams in the header; the rest need a look at
    // the first packets, as the probe took.
    if (!usable() && (avformat_find_stream_info(format, nullptr) < 0 || !usable())) return false;
    s.stream = format->streams[s.track];
    if (s.track == s.indexedTrack) {
        for (const SeekPoint& point : *s.seekPoints)
            av_add_index_entry(s.stream, point.position, point.timestamp, 0, 0, AVINDEX_KEYFRAME);
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != s.track) format->streams[i]->discard = AVDISCARD_ALL;

    s.decoder = avcodec_find_decoder(s.stream->codecpar->codec_id);
    if (!s.decoder) return false;
    s.codec.reset(avcodec_alloc_context3(s.decoder));
    if (!s.codec || avcodec_parameters_to_context(s.codec.get(), s.stream->codecpar) < 0)
        return false;
    s.codec->pkt_timebase = s.stream->time_base;
    return true;
}

bool FfmpegAudioReader::startReading() {
    State& s = *state_;
    if (!s.codec) {
        s.status = ReaderStatus::failed;
        return false;
    }
    const int opened = avcodec_open2(s.codec.get(), s.decoder, nullptr);
    if (opened < 0) {
        s.fail(std::make_exception_ptr(ffmpegError("音声の復号を開始", s.path, opened)));
        return false;
    }
    const double from = s.start - kPreroll;
    if (from > 0) {
        const double target = (from + s.origin) / av_q2d(s.stream->time_base);
        const auto ts = static_cast<int64_t>(std::floor(target));
        // Without a seek the file is read from its beginning, which is slower but
        // still exact, so a refused seek is no failure.
        if (avformat_seek_file(s.format.get(), s.track, std::numeric_limits<int64_t>::min(), ts, ts,
                               0) < 0)
            av_seek_frame(s.format.get(), s.track, ts, AVSEEK_FLAG_BACKWARD);
    }
    s.status = ReaderStatus::reading;
    return true;
}

std::optional<PcmBuffer> FfmpegAudioReader::nextBuffer() {
    return state_->nextBuffer();
}

ReaderStatus FfmpegAudioReader::status() const {
    return state_->status;
}

std::exception_ptr FfmpegAudioReader::error() const {
    return state_->failure;
}

void FfmpegAudioReader::cancelReading() {
    if (state_->status == ReaderStatus::reading) state_->status = ReaderStatus::cancelled;
}

}  // namespace kotovane
