// A speaker space learned from many readers: a background mixture over the cepstra
// (the energy left out, so that the level does not count) and a projection of each
// window's adapted-mean supervector in which one speaker's windows lie close together
// and different speakers' apart, under the changes of level, microphone, room, noise
// and coding seen in training: there the variation within one reader has unit variance
// in every direction and the readers' points spread with the variances `between`. The
// likelihood ratio of one speaker against two for groups of projected windows decides
// which windows are one speaker; the ratio at which merging stops was calibrated on
// readers the projection never saw.
//
// The parameter file is built by training/speakers/train.sh. Loading and embedding
// are pure computations on any thread; load() reads the file and throws DiarizeError.
#pragma once

#include "diarize/Embeddings.h"
#include "diarize/Features.h"
#include "diarize/Gmm.h"

#include <string>
#include <vector>

namespace kotovane::diarize {

// The space is built on c1 and up of the normalised cepstra (the energy, row 0, left
// out) and their deltas over +-2 frames.
inline constexpr int kSpaceFirstRow = 1;
inline constexpr int kSpaceRows = 2 * (kCepstra - kSpaceFirstRow);
// After the supervector: the mean log pitch of a window's voiced frames, from about
// 150 Hz (0 when fewer than kMinVoicedInWindow are voiced), and the share voiced.
inline constexpr int kPitchDimensions = 2;
inline constexpr float kPitchCentre = 5.0f;
inline constexpr int kMinVoicedInWindow = 10;
// Half-overlapping windows: each counts as half an independent observation.
inline constexpr float kWindowWeight = 0.5f;
// A cluster's mean counts as at most this many independent windows (about 20 s of
// speech): without a bound, long recordings split one voice into several.
inline constexpr float kMaxClusterWeight = 12.0f;
// Clusters with less than this share of the windows are fragments, not speakers.
inline constexpr double kFragmentWindowShare = 0.05;

struct SpeakerSpace {
    DiagonalGmm background;      // over kSpaceRows rows of normalised cepstra
    Eigen::VectorXf centre;      // mean supervector of the training windows
    Eigen::MatrixXf projection;  // dimensions x supervector size
    Eigen::VectorXf between;     // variance of the readers' points, per dimension
    // Log-likelihood ratio of two clusters above which they are one speaker.
    float threshold = 0.0f;

    // The frames of a window the space describes, kSpaceRows x its length.
    static Eigen::MatrixXf windowFrames(const FeatureMatrix& cepstra, const Window& window);

    // What the projection is applied to for one window: the adapted-mean supervector of
    // its frames and, after it, the pitch of its voiced frames.
    Eigen::RowVectorXf supervector(const FeatureMatrix& cepstra, const std::vector<float>& logPitch,
                                   const Window& window) const;

    // Projected embeddings, one row per window, of normalised cepstra and the frames'
    // log pitch (0 where unvoiced).
    Eigen::MatrixXf embed(const FeatureMatrix& cepstra, const std::vector<float>& logPitch,
                          const std::vector<Window>& windows) const;

    // Writes the parameter file; throws DiarizeError naming the path on failure.
    void save(const std::string& path) const;
    // Reads a parameter file; throws DiarizeError naming the path when it cannot be read
    // or is not a whole, consistent parameter file.
    static SpeakerSpace load(const std::string& path);
};

}  // namespace kotovane::diarize
