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

}  // namespace kotovane::diarize
