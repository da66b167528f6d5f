/*
 * Feeds an audio consumer from a background producer through a bounded queue. The producer gets
 * the asset from the slot, decodes it, lines each buffer up with source time, stretches it and
 * appends the result to ready_. A full queue puts the producer to sleep until a read makes room,
 * so the consumer sets the pace of decoding. Failures don't reach the consumer as errors: the
 * producer marks itself done, and the stream ends once the queue is empty.
 */
#include "audio/StretchedStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "audio/MediaDecoder.h"
#include "audio/TimeStretch.h"

namespace kotovane {

namespace {

// 16000 / 2 = 8000 samples, the most ready_ ever holds.
constexpr std::size_t kBufferSamples = StretchedStream::kSampleRate / 2;

}  // namespace

// The lock is held through the whole probe, so a second stream asking meanwhile waits and then
// shares the result. After a failure asset_ stays null, and later calls return that at once.
std::shared_ptr<const MediaAsset> AssetSlot::asset(std::stop_token stop) {
    const std::lock_guard lock(mutex_);
    if (!probed_) {
        try {
            asset_ = openMediaAsset(file_, stop);
            probed_ = true;
        } catch (...) {
            // A stopped probe is tried again by the next stream; a failed one is not.
            if (!stop.stop_requested()) probed_ = true;
        }
    }
    return asset_;
}

// The thread may run before this constructor returns. That works because thread_ is declared last,
// so the mutex, condition and queue it uses already exist.
StretchedStream::StretchedStream(std::shared_ptr<AssetSlot> slot, double start, double tempo)
    : thread_([this, slot = std::move(slot), start, tempo](std::stop_token stop) {
          produce(stop, slot, start, tempo);
      }) {}

// The stop request also wakes a producer asleep on room_, which waits with this thread's token;
// otherwise the join could hang on a full queue.
StretchedStream::~StretchedStream() {
    thread_.request_stop();
    thread_.join();
}

std::size_t StretchedStream::read(std::span<std::int16_t> out) {
    std::size_t n = 0;
    {
        const std::lock_guard lock(mutex_);
        n = std::min(out.size(), ready_.size());
        std::copy_n(ready_.begin(), n, out.begin());
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (n > 0) room_.notify_one();
    return n;
}

// Both conditions count: a producer that is done may still have left samples to read.
bool StretchedStream::ended() const {
    const std::lock_guard lock(mutex_);
    return produced_ && ready_.empty();
}

bool StretchedStream::deliver(std::span<const std::int16_t> samples, std::stop_token stop) {
    while (!samples.empty()) {
        std::unique_lock lock(mutex_);
        // The wait gives back the predicate's value, so false here means stop was requested while
        // the queue was still full.
        if (!room_.wait(lock, stop, [this] { return ready_.size() < kBufferSamples; }))
            return false;
        const std::size_t n = std::min(samples.size(), kBufferSamples - ready_.size());
        ready_.insert(ready_.end(), samples.begin(),
                      samples.begin() + static_cast<std::ptrdiff_t>(n));
        samples = samples.subspan(n);
    }
    return true;
}

void StretchedStream::produce(std::stop_token stop, std::shared_ptr<AssetSlot> slot, double start,
                              double tempo) {
    const auto finish = [this] {
        const std::lock_guard lock(mutex_);
        produced_ = true;
    };
    try {
        const std::shared_ptr<const MediaAsset> asset = slot->asset(stop);
        if (!asset || asset->audioTracks().empty()) return finish();
        FfmpegAudioReader reader(*asset, asset->audioTracks().front(), stop);
        reader.setTimeRange(start, std::numeric_limits<double>::infinity());
        if (!reader.attachOutput() || !reader.startReading()) return finish();

        TimeStretch stretch(kSampleRate, tempo);
        std::vector<std::int16_t> source;
        std::int64_t placed = 0;  // source samples from start given to the stretch
        std::vector<std::int16_t> out(4096);
        // Empties the stretch into the queue; false means stop was requested during a wait for
        // room.
        const auto drain = [&] {
            while (const std::size_t n = stretch.take(out))
                if (!deliver(std::span(out).first(n), stop)) return false;
            return true;
        };
        while (!stop.stop_requested()) {
            const std::optional<PcmBuffer> buffer = reader.nextBuffer();
            if (!buffer) break;
            if (!buffer->data) continue;
            const std::span<const std::byte> bytes = *buffer->data;
            source.resize(bytes.size() / sizeof(std::int16_t));
            std::memcpy(source.data(), bytes.data(), source.size() * sizeof(std::int16_t));
            std::span<const std::int16_t> samples(source);
            // Each buffer goes where its presentation time puts it, as in the work file:
            // the part before start or before what was placed already is cut, a gap
            // before it is silence.
            if (std::isfinite(buffer->presentationTime)) {
                // The buffer's place in source samples from start: with start 10 s, a buffer at
                // 10.5 s gives 8000, and one at 9.9 s gives -1600.
                const auto at = static_cast<std::int64_t>(
                    std::llround((buffer->presentationTime - start) * kSampleRate));
                if (at < placed) {
                    // With placed 8000 and at 7900 the first 100 samples go. The minimum leaves an
                    // empty span when the whole buffer lies before placed.
                    samples = samples.subspan(
                        std::min(static_cast<std::size_t>(placed - at), samples.size()));
                } else if (at > placed) {
                    const std::vector<std::int16_t> silence(
                        static_cast<std::size_t>(std::min<std::int64_t>(at - placed, kSampleRate)));
                    stretch.put(silence);
                    placed = at;
                }
            }
            // Counted in source samples, before stretching, so it stays comparable with at
            // whatever the tempo.
            placed += static_cast<std::int64_t>(samples.size());
            stretch.put(samples);
            if (!drain()) return;
        }
        if (stop.stop_requested()) return;
        stretch.finish();
        drain();
    } catch (...) {
        // What cannot be read is not heard; the picture and the position go on.
    }
    finish();
}

}  // namespace kotovane
