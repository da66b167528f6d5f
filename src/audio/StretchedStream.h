// A recording's sound from a given time on, decoded and stretched to a pace on a
// thread of its own, ready for an audio output to pull without waiting.
//
// Threads. The stream's own thread (owned by the stream, stopped and joined by its
// destructor) opens the file, decodes and stretches into a buffer of about half a
// second, and sleeps on a condition while the buffer is full. The thread that made the
// stream takes samples with read(), which never waits for decoding. The buffer and the
// end flag are guarded by one mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

namespace kotovane {

class MediaAsset;

// What the probe found of one file, kept for every stream of that file so that a new
// start (a seek, a change of pace) does not measure the file again. Any thread.
class AssetSlot {
  public:
    explicit AssetSlot(std::filesystem::path file) : file_(std::move(file)) {}
    // The file's asset, probed on first use; null when it cannot be opened.
    std::shared_ptr<const MediaAsset> asset(std::stop_token stop);

  private:
    std::mutex mutex_;
    const std::filesystem::path file_;
    std::shared_ptr<const MediaAsset> asset_;
    bool probed_ = false;
};

class StretchedStream {
  public:
    // Mono 16-bit samples at this rate.
    static constexpr int kSampleRate = 16000;

    // Starts decoding the first audio track of the slot's file at start seconds of
    // source time, tempo times its own pace.
    StretchedStream(std::shared_ptr<AssetSlot> slot, double start, double tempo);
    ~StretchedStream();
    StretchedStream(const StretchedStream&) = delete;
    StretchedStream& operator=(const StretchedStream&) = delete;

    // Moves up to out.size() samples that are ready into out; returns how many.
    std::size_t read(std::span<std::int16_t> out);
    // True once every sample was read, or when the file could not be read on.
    bool ended() const;

  private:
    void produce(std::stop_token stop, std::shared_ptr<AssetSlot> slot, double start, double tempo);
    // Waits for room and appends; false once stop is requested.
    bool deliver(std::span<const std::int16_t> samples, std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any room_;
    std::deque<std::int16_t> ready_;
    bool produced_ = false;  // the thread has delivered everything it will
    std::jthread thread_;    // last: stopped and joined before the members above go
};

}  // namespace kotovane
