// Diagonal-covariance Gaussian mixtures over feature frames, trained by EM.
// Pure computations; any thread; they throw only std::bad_alloc.
#pragma once

#include <Eigen/Core>

namespace kotovane::diarize {

class DiagonalGmm {
  public:
    // Trains on the columns of frames (dimension x count); components is clamped so
    // that each has enough frames. Deterministic for the same input.
    static DiagonalGmm train(const Eigen::MatrixXf& frames, int components, int iterations = 8);

    // A mixture with the given parameters (dim x components, dim x components,
    // components); the weights must be positive and the variances at least the floor.
    static DiagonalGmm fromParameters(Eigen::MatrixXf means, Eigen::MatrixXf variances,
                                      Eigen::VectorXf weights);

    // Log-likelihood of each column of frames.
    Eigen::VectorXf logLikelihood(const Eigen::Ref<const Eigen::MatrixXf>& frames) const;

    // Posterior probability of each component for each column, components x frames.
    Eigen::MatrixXf posteriors(const Eigen::Ref<const Eigen::MatrixXf>& frames) const;

    int components() const noexcept { return int(constants_.size()); }
    const Eigen::MatrixXf& means() const noexcept { return means_; }
    const Eigen::MatrixXf& variances() const noexcept { return variances_; }
    const Eigen::VectorXf& weights() const noexcept { return weights_; }

  private:
    void precompute();
    // Per-component log densities, components x frames.
    Eigen::MatrixXf componentLogDensity(const Eigen::Ref<const Eigen::MatrixXf>& frames) const;

    Eigen::MatrixXf means_;      // dim x components
    Eigen::MatrixXf variances_;  // dim x components
    Eigen::VectorXf weights_;
    // log N(x) = constants - 0.5 * precisions' (x.^2) + scaledMeans' x
    Eigen::MatrixXf precisions_, scaledMeans_;
    Eigen::VectorXf constants_;
};

}  // namespace kotovane::diarize
