// Short-window speaker features: MFCCs and frame log energy, 10 ms frames.
// One extractor per thread; nothing here blocks or throws except std::bad_alloc.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <span>
#include <vector>

namespace kotovane::diarize {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameShift = 160;   // 10 ms
inline constexpr int kFrameLength = 400;  // 25 ms
inline constexpr int kCepstra = 20;       // c1 ... c20; c0 is replaced by the energy
inline constexpr int kSpeechBands = 8;    // coarse bands of the spectrum, for speech detection
inline constexpr double kFrameSeconds = double(kFrameShift) / kSampleRate;

using FeatureMatrix = Eigen::Matrix<float, kCepstra, Eigen::Dynamic>;
using BandMatrix = Eigen::Matrix<float, kSpeechBands, Eigen::Dynamic>;

// Number of frames a recording of the given length yields (the last partial frame is
// zero-padded; a recording shorter than one shift has none).
std::int64_t frameCount(std::uint64_t samples);

// Frame-wise features of a whole recording; column t describes samples
// [t * kFrameShift, t * kFrameShift + kFrameLength).
struct Features {
    FeatureMatrix cepstra;
    std::vector<float> energyDb;  // 10 log10 of the mean square, floored at -100 dB
    std::vector<float> logPitch;  // natural log of F0 in Hz; 0 where the frame is unvoiced
    // Level (dB) of each of kSpeechBands equal stretches of the mel scale, 60-7800 Hz, of
    // the pre-emphasised frame: how far each part of the spectrum rises above its noise.
    BandMatrix bandDb;
    double seconds = 0;  // length of the recording
};

// Turns a sample stream into features; call push() with consecutive blocks, then
// finish(). The feature matrix is allocated once for the announced length.
class MfccExtractor {
  public:
    explicit MfccExtractor(std::uint64_t totalSamples);
    ~MfccExtractor();
    MfccExtractor(const MfccExtractor&) = delete;
    MfccExtractor& operator=(const MfccExtractor&) = delete;

    void push(std::span<const float> samples);
    // Computes the remaining, zero-padded frames and hands the features over.
    Features finish();

  private:
    void computeFrame(const float* frame);
    // Reads 40 ms from frame: the frame and the samples after it.
    float pitchOf(const float* frame);

    struct Plan;
    Plan* plan_;
    Features out_;
    std::int64_t total_ = 0;
    std::int64_t done_ = 0;
    std::vector<float> pending_;  // samples not yet covered by a finished frame
    std::vector<std::vector<std::pair<int, float>>> melWeights_;
    Eigen::MatrixXf dct_;
};

}  // namespace kotovane::diarize
