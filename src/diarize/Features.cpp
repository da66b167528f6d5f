/*
 * Computes cepstra, energy, band levels and pitch for every 10 ms step of a sample stream. push()
 * buffers samples and hands computeFrame() each position that has 40 ms available; finish() pads
 * the tail with zeros until the announced number of frames exists, then moves the result out.
 * done_ is the column being written, and the buffers in Plan are scratch space overwritten for
 * each frame, so an extractor cannot be shared between threads.
 */
#include "diarize/Features.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace kotovane::diarize {
namespace {

constexpr int kFft = 512;
constexpr int kBins = kFft / 2 + 1;
constexpr int kMelBands = 40;
constexpr float kLowHz = 60.0f;
constexpr float kHighHz = 7800.0f;
constexpr float kPreEmphasis = 0.97f;
// The 640 samples are padded to 1024 because the transform's correlation is circular: lags up to
// 384 stay free of wrap-around, and the search ends at 228.
constexpr int kPitchFft = 1024;
constexpr int kMinLag = kSampleRate / 400;  // highest pitch 400 Hz
constexpr int kMaxLag = kSampleRate / 70;   // lowest pitch about 70 Hz
constexpr int kPitchWindow = 640;           // 40 ms: two periods of the lowest pitch
// Least autocorrelation peak, as a fraction of the value at lag 0, for a frame to count as voiced.
constexpr float kVoicedCorrelation = 0.45f;
constexpr float kOctaveTolerance = 0.85f;  // a half-lag peak this strong wins

float hzToMel(float hz) {
    return 1127.0f * std::log(1.0f + hz / 700.0f);
}
float melToHz(float mel) {
    return 700.0f * (std::exp(mel / 1127.0f) - 1.0f);
}

// FFTW's planner is not thread-safe; plans are made under this lock.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// Owns the transform buffers and the plans bound to them. A plan keeps the addresses it was made
// with, so the buffers must stay in place as long as the plans are executed.
struct MfccExtractor::Plan {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    // Autocorrelation for the pitch estimate: forward and inverse transforms of the
    // zero-padded frame.
    float* pitchIn = nullptr;
    fftwf_complex* pitchSpectrum = nullptr;
    fftwf_plan pitchForward = nullptr, pitchInverse = nullptr;
    std::vector<float> window;
    Plan() {
        in = fftwf_alloc_real(kFft);
        out = fftwf_alloc_complex(kBins);
        std::lock_guard lock(plannerMutex());
        // FFTW_ESTIMATE chooses a plan without timing trials and leaves the arrays untouched.
        plan = fftwf_plan_dft_r2c_1d(kFft, in, out, FFTW_ESTIMATE);
        pitchIn = fftwf_alloc_real(kPitchFft);
        pitchSpectrum = fftwf_alloc_complex(kPitchFft / 2 + 1);
        pitchForward = fftwf_plan_dft_r2c_1d(kPitchFft, pitchIn, pitchSpectrum, FFTW_ESTIMATE);
        // Writes back into pitchIn, so the autocorrelation replaces the samples there; a
        // complex-to-real transform also destroys its input spectrum.
        pitchInverse = fftwf_plan_dft_c2r_1d(kPitchFft, pitchSpectrum, pitchIn, FFTW_ESTIMATE);
        window.resize(kFrameLength);
        for (int i = 0; i < kFrameLength; ++i)
            window[i] =
                0.54f - 0.46f * std::cos(2.0f * std::numbers::pi_v<float> * i / (kFrameLength - 1));
    }
    ~Plan() {
        {
            // Destroying plans touches the planner's shared state as well, so it needs the same
            // lock; executing them does not.
            std::lock_guard lock(plannerMutex());
            fftwf_destroy_plan(plan);
            fftwf_destroy_plan(pitchForward);
            fftwf_destroy_plan(pitchInverse);
        }
        fftwf_free(pitchSpectrum);
        fftwf_free(pitchIn);
        fftwf_free(out);
        fftwf_free(in);
    }
};

// Rounds down: 400 samples give 2 frames, 159 give none.
std::int64_t frameCount(std::uint64_t samples) {
    return std::int64_t(samples / kFrameShift);
}

// The announced length fixes the size of every output. Frames beyond it are dropped by
// computeFrame(), and missing ones are filled in by finish().
MfccExtractor::MfccExtractor(std::uint64_t totalSamples)
    : plan_(new Plan), total_(frameCount(totalSamples)) {
    out_.cepstra.resize(kCepstra, total_);
    out_.energyDb.resize(std::size_t(total_));
    out_.logPitch.resize(std::size_t(total_));
    out_.bandDb.resize(kSpeechBands, total_);
    out_.seconds = double(totalSamples) / kSampleRate;
    pending_.reserve(kFrameLength + 65536);

    // Triangular mel filters, stored sparsely per band.
    melWeights_.resize(kMelBands);
    const float lo = hzToMel(kLowHz), hi = hzToMel(kHighHz);
    // Band b rises from edge b to edge b + 1 and falls to edge b + 2, hence two more edges than
    // bands. The first edges lie near 60, 106 and 155 Hz, so bin 3 at 93.75 Hz has weight of about
    // 0.73 in band 0.
    std::vector<float> edges(kMelBands + 2);
    for (int i = 0; i < kMelBands + 2; ++i)
        edges[i] = melToHz(lo + (hi - lo) * float(i) / (kMelBands + 1));
    for (int b = 0; b < kMelBands; ++b) {
        for (int k = 0; k < kBins; ++k) {
            const float hz = float(k) * kSampleRate / kFft;
            float w = 0;
            if (hz > edges[b] && hz <= edges[b + 1])
                w = (hz - edges[b]) / (edges[b + 1] - edges[b]);
            else if (hz > edges[b + 1] && hz < edges[b + 2])
                w = (edges[b + 2] - hz) / (edges[b + 2] - edges[b + 1]);
            if (w > 0) melWeights_[b].emplace_back(k, w);
        }
    }
    // Row c holds the cosine of order c + 1, leaving out order 0. Each row sums to zero, so a
    // change of gain, which shifts all log bands equally, leaves the cepstra almost unchanged.
    dct_.resize(kCepstra, kMelBands);
    for (int c = 0; c < kCepstra; ++c)
        for (int b = 0; b < kMelBands; ++b)
            dct_(c, b) =
                std::sqrt(2.0f / kMelBands) *
                std::cos(std::numbers::pi_v<float> * float(c + 1) * (b + 0.5f) / kMelBands);
}

MfccExtractor::~MfccExtractor() {
    delete plan_;
}

// Finds the lag of the strongest autocorrelation peak and returns the log of its frequency, or 0
// for silence and unvoiced frames. The autocorrelation is the inverse transform of the power
// spectrum, which avoids a sum over samples for every lag.
float MfccExtractor::pitchOf(const float* frame) {
    float mean = 0;
    for (int i = 0; i < kPitchWindow; ++i) mean += frame[i];
    mean /= kPitchWindow;
    for (int i = 0; i < kPitchWindow; ++i) plan_->pitchIn[i] = frame[i] - mean;
    std::fill(plan_->pitchIn + kPitchWindow, plan_->pitchIn + kPitchFft, 0.0f);
    fftwf_execute(plan_->pitchForward);
    for (int k = 0; k <= kPitchFft / 2; ++k) {
        auto& c = plan_->pitchSpectrum[k];
        c[0] = c[0] * c[0] + c[1] * c[1];
        c[1] = 0;
    }
    fftwf_execute(plan_->pitchInverse);
    const float* r = plan_->pitchIn;  // autocorrelation, scaled by kPitchFft
    // FFTW does not normalise its transforms, so the silence limit carries the same factor; the
    // ratios below cancel it.
    if (r[0] <= 1e-9f * kPitchFft) return 0.0f;
    int bestLag = 0;
    float best = 0;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        const float c = r[lag] / r[0];
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    if (best < kVoicedCorrelation) return 0.0f;
    // A strong peak at half the lag means the best one was a subharmonic.
    while (bestLag / 2 >= kMinLag) {
        // For a best lag of 160 (100 Hz) the lags 78 to 82 are searched; a peak of at least 0.85
        // times the best moves the estimate to about 200 Hz. The test then repeats from the new
        // lag.
        const int half = bestLag / 2;
        float peak = 0;
        int at = half;
        for (int lag = std::max(kMinLag, half - 2); lag <= half + 2; ++lag)
            if (r[lag] / r[0] > peak) peak = r[lag] / r[0], at = lag;
        if (peak < kOctaveTolerance * best) break;
        bestLag = at;
    }
    return std::log(float(kSampleRate) / float(bestLag));
}

// Fills column done_ of every output and advances it. frame must have kPitchWindow readable
// samples, although the cepstra use only the first kFrameLength.
void MfccExtractor::computeFrame(const float* frame) {
    if (done_ >= total_) return;
    double sumSquares = 0;
    float mean = 0;
    for (int i = 0; i < kFrameLength; ++i) mean += frame[i];
    mean /= kFrameLength;
    float prev = frame[0] - mean;
    for (int i = 0; i < kFrameLength; ++i) {
        const float x = frame[i] - mean;
        // Energy is summed before pre-emphasis and windowing, so it reflects the plain level of
        // the frame with its mean removed.
        sumSquares += double(x) * x;
        plan_->in[i] = (x - kPreEmphasis * prev) * plan_->window[i];
        prev = x;
    }
    std::fill(plan_->in + kFrameLength, plan_->in + kFft, 0.0f);
    out_.energyDb[std::size_t(done_)] =
        float(std::max(-100.0, 10.0 * std::log10(sumSquares / kFrameLength + 1e-12)));

    fftwf_execute(plan_->plan);
    float power[kBins];
    for (int k = 0; k < kBins; ++k)
        power[k] = plan_->out[k][0] * plan_->out[k][0] + plan_->out[k][1] * plan_->out[k][1];
    Eigen::Matrix<float, kMelBands, 1> mel;
    static_assert(kMelBands % kSpeechBands == 0);
    constexpr int kMelPerBand = kMelBands / kSpeechBands;
    float band = 0;
    for (int b = 0; b < kMelBands; ++b) {
        float s = 0;
        for (auto [k, w] : melWeights_[b]) s += w * power[k];
        // The small constant keeps the logarithm finite when a band is empty of energy.
        mel[b] = std::log(s + 1e-8f);
        band += s;
        if (b % kMelPerBand == kMelPerBand - 1) {
            out_.bandDb(b / kMelPerBand, done_) = 10.0f * std::log10(band + 1e-8f);
            band = 0;
        }
    }
    out_.cepstra.col(done_) = dct_ * mel;
    out_.logPitch[std::size_t(done_)] = pitchOf(frame);
    ++done_;
}

// Frames do not depend on how the stream is cut into blocks. With 1000 samples pending, frames
// start at 0, 160 and 320; 480 samples are then dropped and 520 wait for the next block.
void MfccExtractor::push(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t pos = 0;
    while (pos + kPitchWindow <= pending_.size()) {
        computeFrame(pending_.data() + pos);
        pos += kFrameShift;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pos));
}

Features MfccExtractor::finish() {
    std::vector<float> frame(kPitchWindow, 0.0f);
    std::size_t pos = 0;
    while (done_ < total_) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        // Becomes 0 once pos passes the pending samples, so a stream shorter than announced ends
        // in all-zero frames at -100 dB.
        const std::size_t n =
            std::min<std::size_t>(kPitchWindow, pending_.size() - std::min(pos, pending_.size()));
        std::copy_n(pending_.begin() + std::ptrdiff_t(std::min(pos, pending_.size())), n,
                    frame.begin());
        computeFrame(frame.data());
        pos += kFrameShift;
    }
    return std::move(out_);
}

}  // namespace kotovane::diarize
