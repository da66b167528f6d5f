#include "audio/AudioExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "audio/MediaDecoder.h"
#include "audio/WorkFile.h"
#include "core/Errors.h"

namespace kotovane::AudioExtractor {

namespace {

// "HH:MM:SS" of whole seconds, rounded down.
std::string clockText(double seconds) {
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

// Throws when the decoded audio of [start, end] falls well short of what the track
// should hold there.
void checkCoverage(const MediaAsset& asset, int track, double start, double end,
                   const WorkFile::Coverage& coverage) {
    const double expectedEnd = std::min(end, asset.audioEnd(track));
    if (!(expectedEnd - start > kAudioEndTolerance)) return;  // unknown, or nothing due
    constexpr double kBytesPerSecond = 2.0 * kSampleRate;
    const double audioEnd = start + static_cast<double>(coverage.audioEnd) / kBytesPerSecond;
    const double audioSeconds = static_cast<double>(coverage.audioBytes) / kBytesPerSecond;
    const std::string file = asset.path().string();
    // A stray frame or two is no audio to speak of.
    if (audioSeconds < kAudioEndTolerance)
        throw TranscribeError("ファイルが壊れているため、" + clockText(start) +
                              " からの音声を読み取れません: " + file);
    if (audioEnd < expectedEnd - kAudioEndTolerance)
        throw TranscribeError(
            "音声が " + clockText(audioEnd) +
            " で途切れています。ファイルが壊れているか、途中までしかありません: " + file);
    // Undecodable packets in the middle leave gaps; lost frames here and there are
    // nothing to speak of, a tenth of the span is.
    const double missing = expectedEnd - start - audioSeconds;
    if (missing > std::max(kAudioEndTolerance, kMissingShare * (expectedEnd - start)))
        throw TranscribeError("ファイルが壊れているため、" + clockText(start) + " 〜 " +
                              clockText(expectedEnd) + " の音声のうち約 " +
                              std::to_string(std::lround(missing)) +
                              " 秒を読み取れません: " + file);
}

}  // namespace

ProbeResult probeMedia(const std::filesystem::path& file, std::stop_token stop) {
    std::shared_ptr<const MediaAsset> asset = openMediaAsset(file, std::move(stop));
    const double duration = asset->duration();
    // The duration is judged first: a file that is both too long and silent reports it.
    if (!WorkFile::acceptsDuration(duration))
        throw TranscribeError(
            "音声の再生時間を読み取れないか、対応上限（36時間未満）を超えています。");
    if (asset->audioTracks().empty()) throw TranscribeError("音声トラックがありません。");
    const int track = asset->audioTracks().front();
    return ProbeResult{std::move(asset), track, duration};
}

void extractWAV(const MediaAsset& asset, int track, const std::filesystem::path& destination,
                double start, double end, std::stop_token stop) {
    throwIfCancelled(stop);
    const std::optional<std::int64_t> dataBytes = WorkFile::dataBytes(start, end);
    if (!dataBytes) throw TranscribeError("一時音声のサイズが対応範囲外です。");

    FfmpegAudioReader reader(asset, track, stop);
    reader.setTimeRange(start, end);
    if (!reader.attachOutput()) throw TranscribeError("音声をPCMに変換できません。");
    if (!reader.startReading()) {
        if (const std::exception_ptr failure = reader.error()) std::rethrow_exception(failure);
        throw TranscribeError("音声を読み込めません。");
    }
    const WorkFile::Coverage coverage =
        WorkFile::write(reader, destination, start, *dataBytes, stop);
    checkCoverage(asset, track, start, end, coverage);
}

}  // namespace kotovane::AudioExtractor
