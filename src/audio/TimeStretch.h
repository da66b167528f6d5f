// Changes the pace of 16-bit mono sound without moving its pitch (SoundTouch's
// overlap-add stretch), for playing a recording faster or slower than it was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace soundtouch {
class SoundTouch;
}

namespace kotovane {

// Used by one thread at a time; nothing throws beyond allocation.
class TimeStretch {
  public:
    // tempo: how much faster the sound plays, 1 its own pace (0.5 half as fast).
    TimeStretch(int sampleRate, double tempo);
    ~TimeStretch();
    TimeStretch(const TimeStretch&) = delete;
    TimeStretch& operator=(const TimeStretch&) = delete;

    // Adds source samples.
    void put(std::span<const std::int16_t> samples);
    // Lets out what is still held back, once the source has ended.
    void finish();
    // Moves up to out.size() stretched samples into out; returns how many.
    std::size_t take(std::span<std::int16_t> out);

  private:
    std::unique_ptr<soundtouch::SoundTouch> engine_;
};

}  // namespace kotovane
