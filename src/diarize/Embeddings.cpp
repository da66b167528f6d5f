/*
 * Turns each window of speech into a unit-length vector that shows how its frames differ from the
 * recording's speech as a whole. supervectorEmbeddings trains one mixture on the speech frames,
 * takes each window's offsets from it through adaptedMeanSupervector, then centres, projects and
 * whitens all rows together. Embeddings are therefore comparable only within one call.
 */
#include "diarize/Embeddings.h"

#include "diarize/Gmm.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>

namespace kotovane::diarize {
namespace {

// A component that gathered n frames moves n / (n + 16) of the way from its background mean to the
// mean of those frames: half way at 16 frames, 1/17 at one.
constexpr float kRelevance = 16.0f;
constexpr std::size_t kUbmTrainingFrames = 40000;

}  // namespace

Eigen::RowVectorXf adaptedMeanSupervector(const DiagonalGmm& background,
                                          const Eigen::Ref<const Eigen::MatrixXf>& frames) {
    const int m = background.components();
    const auto dim = frames.rows();
    const Eigen::MatrixXf invSd = background.variances().cwiseSqrt().cwiseInverse();
    const Eigen::VectorXf sqrtWeights = background.weights().cwiseSqrt();
    const Eigen::MatrixXf post = background.posteriors(frames);  // m x frames
    const Eigen::VectorXf occupancy = post.rowwise().sum();      // m
    const Eigen::MatrixXf first = frames * post.transpose();     // dim x m
    Eigen::RowVectorXf super(Eigen::Index(m) * dim);
    for (int c = 0; c < m; ++c) {
        const Eigen::VectorXf offset =
            (first.col(c) - occupancy[c] * background.means().col(c)) / (occupancy[c] + kRelevance);
        // With this scaling the squared distance between two supervectors is the weighted sum of
        // their squared mean differences, measured in deviations.
        super.segment(Eigen::Index(c) * dim, dim) =
            (sqrtWeights[c] * offset.cwiseProduct(invSd.col(c))).transpose();
    }
    return super;
}

Eigen::MatrixXf supervectorEmbeddings(const FeatureMatrix& cepstra,
                                      const std::vector<std::int64_t>& speechFrames,
                                      const std::vector<Window>& windows, int components,
                                      int dimensions) {
    // 100000 speech frames give stride 2 and 50000 training columns; the integer division lets the
    // subset approach twice the constant.
    const std::size_t stride = std::max<std::size_t>(1, speechFrames.size() / kUbmTrainingFrames);
    Eigen::MatrixXf training(kCepstra, Eigen::Index((speechFrames.size() + stride - 1) / stride));
    for (std::size_t i = 0, j = 0; i < speechFrames.size(); i += stride, ++j)
        training.col(Eigen::Index(j)) = cepstra.col(speechFrames[i]);
    const DiagonalGmm ubm = DiagonalGmm::train(training, components, 6);
    const auto n = Eigen::Index(windows.size());
    // Sized from the trained model, which can hold fewer components than requested when speech is
    // short.
    Eigen::MatrixXf super(n, Eigen::Index(ubm.components()) * kCepstra);
    for (Eigen::Index w = 0; w < n; ++w) {
        const Window& win = windows[std::size_t(w)];
        super.row(w) =
            adaptedMeanSupervector(ubm, cepstra.middleCols(win.begin, win.end - win.begin));
    }

    // Principal components of the supervectors, whitened.
    super.rowwise() -= super.colwise().mean();
    const Eigen::MatrixXf cov =
        (super.transpose() * super) / float(std::max<Eigen::Index>(1, n - 1));
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(cov);
    const int d = std::clamp(dimensions, 1, int(cov.rows()));
    // The solver sorts eigenvalues in ascending order, so the last d columns are the strongest
    // directions.
    const Eigen::MatrixXf basis = solver.eigenvectors().rightCols(d);
    // With few windows many eigenvalues are near zero; the floor keeps their inverse roots finite.
    const Eigen::VectorXf scale =
        solver.eigenvalues().tail(d).cwiseMax(1e-8f).cwiseSqrt().cwiseInverse();
    Eigen::MatrixXf reduced = (super * basis) * scale.asDiagonal();
    const Eigen::VectorXf norms = reduced.rowwise().norm().cwiseMax(1e-12f);
    return norms.cwiseInverse().asDiagonal() * reduced;
}

}  // namespace kotovane::diarize
