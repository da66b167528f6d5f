// The media operations behind probing and extraction, on FFmpeg: open a source with a
// measured duration, list its audio tracks, and read a time range of one track as
// 16 kHz mono signed 16-bit little-endian PCM with presentation times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "audio/AudioExtractor.h"
#include "audio/MediaInput.h"

namespace kotovane {

// A place the demuxer can jump to: a packet's byte position and its presentation time
// in the stream's time base.
struct SeekPoint {
    std::int64_t position;
    std::int64_t timestamp;
};

// What one probe found. Immutable, so any thread may read it at any time; the decoders
// that read the file are made per extraction and never shared.
class MediaAsset {
  public:
    MediaAsset(std::filesystem::path path, double duration, std::vector<int> audioTracks,
               double origin, int indexedTrack = -1, std::vector<SeekPoint> seekPoints = {},
               std::vector<double> audioEnds = {}, std::optional<FileIdentity> identity = {})
        : path_(std::move(path)),
          duration_(duration),
          audioTracks_(std::move(audioTracks)),
          origin_(origin),
          indexedTrack_(indexedTrack),
          seekPoints_(std::move(seekPoints)),
          audioEnds_(std::move(audioEnds)),
          identity_(identity) {}

    const std::filesystem::path& path() const noexcept { return path_; }
    // The file as the probe measured it; a reader refuses any other under its path.
    const std::optional<FileIdentity>& identity() const noexcept { return identity_; }
    // Seconds from the first presentation time to the end of the longest stream; NaN
    // when it could not be measured.
    double duration() const noexcept { return duration_; }
    // Container stream indices of the audio streams, in container order.
    const std::vector<int>& audioTracks() const noexcept { return audioTracks_; }
    // The container's first presentation time in seconds. Source time t is container
    // time origin + t, so that source time 0 is where the media begins.
    double origin() const noexcept { return origin_; }
    // For containers without an index of their own (MP3): the stream the probe indexed,
    // and its seek points in time order, so that a reader can jump straight to a range
    // instead of demuxing everything before it. -1 and empty otherwise.
    int indexedTrack() const noexcept { return indexedTrack_; }
    const std::vector<SeekPoint>& seekPoints() const noexcept { return seekPoints_; }
    // Source seconds where the audio of track should end: what its stream declares, or
    // what the probe measured; for a file of audio alone, its duration. NaN when
    // unknown (a video whose audio may stop early says nothing of it).
    double audioEnd(int track) const noexcept {
        for (std::size_t i = 0; i < audioTracks_.size() && i < audioEnds_.size(); ++i)
            if (audioTracks_[i] == track) return audioEnds_[i];
        return std::numeric_limits<double>::quiet_NaN();
    }

  private:
    std::filesystem::path path_;
    double duration_;
    std::vector<int> audioTracks_;
    double origin_;
    int indexedTrack_;
    std::vector<SeekPoint> seekPoints_;
    std::vector<double> audioEnds_;  // by position in audioTracks_
    std::optional<FileIdentity> identity_;
};

// Opens and measures the file. Where the container only estimates its duration from the
// bit rate, or has no index (MP3), every packet is demuxed (nothing decoded) to measure
// the duration and to index the first audio track; the probe reads at most a few times
// the file's size. Blocks on file I/O; any thread. Throws CancellationError once stop
// is requested, PlatformError when the file is no regular file or cannot be opened or
// read, and TranscribeError naming the file when it is empty, not media or damaged.
// A recognised file whose duration cannot be measured yields a NaN duration.
std::shared_ptr<const MediaAsset> openMediaAsset(const std::filesystem::path& file,
                                                 std::stop_token stop = {});

// One decoded buffer: the bytes stay valid until the reader's next call. data is empty
// for a buffer that carries no samples; presentationTime is NaN when unknown.
struct PcmBuffer {
    std::optional<std::span<const std::byte>> data;
    double presentationTime = 0;
};

enum class ReaderStatus { unknown, reading, completed, failed, cancelled };

// A sequential source of decoded buffers over one time range, in presentation order.
// Used by one thread at a time.
class PcmReader {
  public:
    virtual ~PcmReader() = default;
    // The next buffer, or nothing at the end or after a failure. Blocks on decoding.
    virtual std::optional<PcmBuffer> nextBuffer() = 0;
    virtual ReaderStatus status() const = 0;
    // The failure, when status() is failed and the reader knows why; else null.
    virtual std::exception_ptr error() const = 0;
    // Stops a reader that is still reading; it then delivers nothing more.
    virtual void cancelReading() = 0;
};

// The FFmpeg reader of one audio stream of an asset. Each reader opens the file itself,
// so several may read one asset from different threads at once.
class FfmpegAudioReader final : public PcmReader {
  public:
    // Opens the file for reading; every read gives up once stop is requested (the
    // reader then fails). Throws PlatformError when it cannot be opened.
    FfmpegAudioReader(const MediaAsset& asset, int track, std::stop_token stop = {});
    ~FfmpegAudioReader() override;
    FfmpegAudioReader(const FfmpegAudioReader&) = delete;
    FfmpegAudioReader& operator=(const FfmpegAudioReader&) = delete;

    // Limits decoding to about [start, end] seconds of source time; buffers that end
    // before start are dropped, and demuxing stops shortly after end.
    void setTimeRange(double start, double end);
    // Prepares decoding of the track to the work format; false when the track is not
    // audio or cannot be decoded or converted.
    bool attachOutput();
    // Seeks to the range and starts; false (status failed, maybe with an error) when
    // reading cannot begin.
    bool startReading();

    std::optional<PcmBuffer> nextBuffer() override;
    ReaderStatus status() const override;
    std::exception_ptr error() const override;
    void cancelReading() override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kotovane
