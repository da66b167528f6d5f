// Clustering of segment embeddings: k-means and spectral clustering with an
// eigengap estimate of the number of clusters. Pure computations; any thread; they
// throw only std::bad_alloc.
#pragma once

#include <Eigen/Core>
#include <vector>

namespace kotovane::diarize {

// Lloyd's k-means with k-means++ seeding from the given seed; rows of points are the
// items. Returns a label in [0, k) per row; k is clamped to the number of rows.
std::vector<int> kMeans(const Eigen::MatrixXf& points, int k, int restarts = 5, int iterations = 50,
                        unsigned seed = 12345);

struct SpectralResult {
    std::vector<int> labels;  // one per embedding, in [0, clusters)
    int clusters = 0;
};

// Spectral clustering of the rows of embeddings by cosine affinity. Each row of the
// affinity keeps only its strongest neighbours, the pruning level being chosen by the
// normalised eigengap. With fixedCount > 0 exactly that many clusters are formed
// (at most the number of rows); otherwise the count is estimated in [1, maxCount].
// seed varies the k-means seeding, for alternative partitions of the same data.
SpectralResult spectralCluster(const Eigen::MatrixXf& embeddings, int fixedCount, int maxCount,
                               unsigned seed = 12345);

// Clusters whose median pitch differs by more than this (natural log, about 3.5
// semitones) and by more than the mean of their interquartile ranges are taken to be
// different speakers; a reader's pitch wanders further than that between passages.
inline constexpr float kPitchApart = 0.2f;

// Whether two speakers' typical log pitches (medians, 0 when unknown) lie clearly apart:
// by more than apart and more than the mean of their spreads (interquartile ranges).
inline bool pitchesApart(float medianA, float spreadA, float medianB, float spreadB, float apart) {
    const float d = medianA > medianB ? medianA - medianB : medianB - medianA;
    return medianA > 0 && medianB > 0 && d > apart && d > 0.5f * (spreadA + spreadB);
}

// Log-likelihood ratio that two groups of embeddings, of the given means and weights
// (numbers of independent rows), come from one speaker rather than two, under a model
// where an embedding is its speaker's point, drawn around zero with the diagonal
// variances between, plus noise of unit variance.
float sameSpeakerScore(const Eigen::ArrayXf& between, const Eigen::ArrayXf& meanA, float countA,
                       const Eigen::ArrayXf& meanB, float countB);

// Agglomerative clustering of embeddings (rows) by that ratio, each row counting as
// rowWeight independent ones (less than one for overlapping windows) and a cluster's
// mean as at most maxWeight: a speaker's passages differ by more than the noise of their
// windows, so that beyond a point more windows do not make the mean surer. Without a count
// (fixedCount 0) the pair of clusters most likely one speaker merges while its ratio
// exceeds threshold; with one, until fixedCount clusters are left. Clusters with less
// than minShare of the rows (and single rows) are fragments, not speakers: they join the
// cluster they score best with at the end and are never what a given count counts.
// Deterministic.
SpectralResult agglomerate(const Eigen::MatrixXf& embeddings, const Eigen::VectorXf& between,
                           float threshold, int fixedCount, double minShare, float rowWeight,
                           float maxWeight);

}  // namespace kotovane::diarize
