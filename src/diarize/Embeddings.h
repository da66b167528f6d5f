// Segment embeddings: MAP-adapted mean supervectors of a universal background model,
// reduced by principal components. Pure computation; any thread; only std::bad_alloc.
#pragma once

#include "diarize/Features.h"
#include "diarize/Gmm.h"

#include <cstdint>
#include <vector>

namespace kotovane::diarize {

// A span [begin, end) of frames.
struct Window {
    std::int64_t begin = 0, end = 0;
};

// The MAP-adapted mean offsets of a block of frames (columns) from the background
// model, scaled by its weights and deviations: components x frames.rows() values.
Eigen::RowVectorXf adaptedMeanSupervector(const DiagonalGmm& background,
                                          const Eigen::Ref<const Eigen::MatrixXf>& frames);

// One row per window, `dimensions` columns, rows scaled to unit length (so that the
// dot product is the cosine similarity). The background model of `components`
// Gaussians is trained on an evenly spaced subset of the speech frames.
Eigen::MatrixXf supervectorEmbeddings(const FeatureMatrix& cepstra,
                                      const std::vector<std::int64_t>& speechFrames,
                                      const std::vector<Window>& windows, int components,
                                      int dimensions);

}  // namespace kotovane::diarize
