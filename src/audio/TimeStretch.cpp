/*
 * Wraps a SoundTouch engine behind 16-bit samples. Input is scaled to floats and queued in the
 * engine, and output is pulled, scaled back and clamped. Both directions go through a fixed stack
 * block, so calls of any length need no conversion buffer on the heap.
 */
#include "audio/TimeStretch.h"

#include <SoundTouch.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kotovane {

namespace {

// SoundTouch works on floats here (Debian builds it so); samples cross in blocks.
constexpr std::size_t kBlock = 1024;
// Maps the 16-bit range onto -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
constexpr float kScale = 32768.0F;

}  // namespace

TimeStretch::TimeStretch(int sampleRate, double tempo)
    : engine_(std::make_unique<soundtouch::SoundTouch>()) {
    engine_->setSampleRate(static_cast<unsigned>(sampleRate));
    engine_->setChannels(1);
    engine_->setTempo(tempo);
    // Speech: short sequences keep syllables from echoing at high tempos.
    engine_->setSetting(SETTING_SEQUENCE_MS, 40);
    engine_->setSetting(SETTING_SEEKWINDOW_MS, 15);
    engine_->setSetting(SETTING_OVERLAP_MS, 8);
}

TimeStretch::~TimeStretch() = default;

void TimeStretch::put(std::span<const std::int16_t> samples) {
    std::array<float, kBlock> block{};
    while (!samples.empty()) {
        const std::size_t n = std::min(samples.size(), kBlock);
        for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<float>(samples[i]) / kScale;
        engine_->putSamples(block.data(), static_cast<unsigned>(n));
        samples = samples.subspan(n);
    }
}

void TimeStretch::finish() {
    engine_->flush();
}

// Returning fewer samples than asked, even 0, means only that the engine has none ready now; more
// may follow another put() or finish().
std::size_t TimeStretch::take(std::span<std::int16_t> out) {
    std::array<float, kBlock> block{};
    std::size_t taken = 0;
    while (taken < out.size()) {
        const std::size_t want = std::min(out.size() - taken, kBlock);
        const unsigned got = engine_->receiveSamples(block.data(), static_cast<unsigned>(want));
        if (got == 0) break;
        for (unsigned i = 0; i < got; ++i) {
            const float scaled = std::round(block[i] * kScale);
            // Overlapping and filtering can push a sample past full scale: 1.0 scales to 32768,
            // which an int16_t can't hold, and becomes 32767.
            out[taken + i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
        }
        taken += got;
    }
    return taken;
}

}  // namespace kotovane
