#include "audio/AudioExtractor.h"

#include <exception>

#include "audio/MediaDecoder.h"
#include "audio/WorkFile.h"
#include "core/Errors.h"

namespace kotovane::AudioExtractor {

ProbeResult probeMedia(const std::filesystem::path& file) {
    std::shared_ptr<const MediaAsset> asset = openMediaAsset(file);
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

    FfmpegAudioReader reader(asset, track);
    reader.setTimeRange(start, end);
    if (!reader.attachOutput()) throw TranscribeError("音声をPCMに変換できません。");
    if (!reader.startReading()) {
        if (const std::exception_ptr failure = reader.error()) std::rethrow_exception(failure);
        throw TranscribeError("音声を読み込めません。");
    }
    WorkFile::write(reader, destination, start, *dataBytes, stop);
}

}  // namespace kotovane::AudioExtractor
