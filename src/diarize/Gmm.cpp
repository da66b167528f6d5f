/*
 * Fits and evaluates mixtures of axis-aligned Gaussians. train() seeds the components by k-means
 * and refines them by EM, while fromParameters() takes them ready made; both end in precompute(),
 * which derives the constants that every density evaluation reads. componentLogDensity() is the
 * shared core: posteriors() and logLikelihood() differ only in how they normalise or sum its
 * columns.
 */
#include "diarize/Gmm.h"

#include "diarize/Clustering.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kotovane::diarize {
namespace {

// Stops a component from collapsing onto a few nearly equal frames, where its density would grow
// without bound.
constexpr float kVarianceFloor = 1e-3f;
constexpr int kMinFramesPerComponent = 50;

// Row-wise log-sum-exp of a components x frames matrix, per column.
Eigen::VectorXf logSumExpColumns(const Eigen::MatrixXf& m) {
    Eigen::VectorXf out(m.cols());
    for (Eigen::Index t = 0; t < m.cols(); ++t) {
        // Taking out the largest term makes the greatest exponent 0, so the sum is at least 1 and
        // its logarithm stays finite even when every density would underflow.
        const float top = m.col(t).maxCoeff();
        out[t] = top + std::log((m.col(t).array() - top).exp().sum());
    }
    return out;
}

}  // namespace

DiagonalGmm DiagonalGmm::train(const Eigen::MatrixXf& frames, int components, int iterations) {
    const Eigen::Index dim = frames.rows(), n = frames.cols();
    DiagonalGmm g;
    if (n == 0) {
        // Nothing to learn from: a broad standard Gaussian.
        g.means_ = Eigen::MatrixXf::Zero(dim, 1);
        g.variances_ = Eigen::MatrixXf::Ones(dim, 1);
        g.weights_ = Eigen::VectorXf::Ones(1);
        g.precompute();
        return g;
    }
    // 120 frames allow 2 components whatever was asked; fewer than 50 still give one.
    components = std::clamp(int(n / kMinFramesPerComponent), 1, std::max(1, components));
    // Seed the components with k-means on an evenly spaced subset.
    const Eigen::Index step = std::max<Eigen::Index>(1, n / 4000);
    Eigen::MatrixXf subset(dim, (n + step - 1) / step);
    for (Eigen::Index i = 0, j = 0; i < n; i += step, ++j) subset.col(j) = frames.col(i);
    const std::vector<int> seed = kMeans(subset.transpose(), components, 1, 10);

    Eigen::VectorXf globalVar =
        ((frames.colwise() - frames.rowwise().mean()).array().square().rowwise().mean())
            .matrix()
            .cwiseMax(kVarianceFloor);
    g.means_ = Eigen::MatrixXf::Zero(dim, components);
    g.variances_ = Eigen::MatrixXf::Zero(dim, components);
    g.weights_ = Eigen::VectorXf::Zero(components);
    // Gathers sums, squared sums and counts per cluster; the next loop turns them into means,
    // variances and weights.
    for (Eigen::Index j = 0; j < subset.cols(); ++j) {
        const int c = seed[std::size_t(j)];
        g.means_.col(c) += subset.col(j);
        g.variances_.col(c) += subset.col(j).cwiseAbs2();
        g.weights_[c] += 1;
    }
    for (int c = 0; c < components; ++c) {
        // An empty cluster would divide by zero. It starts at the first frame with the overall
        // variance and the weight of a single frame instead.
        if (g.weights_[c] < 1) {
            g.means_.col(c) = subset.col(0);
            g.variances_.col(c) = globalVar;
            g.weights_[c] = 1;
            continue;
        }
        g.means_.col(c) /= g.weights_[c];
        g.variances_.col(c) = (g.variances_.col(c) / g.weights_[c] - g.means_.col(c).cwiseAbs2())
                                  .cwiseMax(kVarianceFloor);
    }
    g.weights_ /= g.weights_.sum();
    g.precompute();

    // Batches bound the size of the posterior matrix, which would otherwise grow with the whole
    // recording.
    constexpr Eigen::Index kBatch = 4096;
    // A single component skips EM and keeps the mean and variance of the seeding subset.
    for (int it = 0; it < iterations && components > 1; ++it) {
        // The totals run over all frames in double, since long float sums lose the small
        // contributions.
        Eigen::VectorXd occupancy = Eigen::VectorXd::Zero(components);
        Eigen::MatrixXd first = Eigen::MatrixXd::Zero(dim, components);
        Eigen::MatrixXd second = Eigen::MatrixXd::Zero(dim, components);
        for (Eigen::Index b = 0; b < n; b += kBatch) {
            const Eigen::Index len = std::min(kBatch, n - b);
            auto x = frames.middleCols(b, len);
            // Expectation step: the log densities are turned into posteriors in the same matrix,
            // each column summing to one.
            Eigen::MatrixXf post = g.componentLogDensity(x);
            const Eigen::VectorXf total = logSumExpColumns(post);
            post = (post.rowwise() - total.transpose()).array().exp();
            occupancy += post.rowwise().sum().cast<double>();
            first += (x * post.transpose()).cast<double>();
            second += (x.cwiseAbs2() * post.transpose()).cast<double>();
        }
        for (int c = 0; c < components; ++c) {
            // Maximisation step. The floors on occupancy and weight keep the division and the
            // later logarithm finite for a component that attracted almost no frames.
            const double occ = std::max(occupancy[c], 1e-3);
            g.means_.col(c) = (first.col(c) / occ).cast<float>();
            g.variances_.col(c) =
                ((second.col(c) / occ).cast<float>() - g.means_.col(c).cwiseAbs2())
                    .cwiseMax(kVarianceFloor);
            g.weights_[c] = float(std::max(occupancy[c] / double(n), 1e-5));
        }
        // The floored weights can add up to more than one, so they are scaled back before the
        // constants are derived.
        g.weights_ /= g.weights_.sum();
        g.precompute();
    }
    return g;
}

DiagonalGmm DiagonalGmm::fromParameters(Eigen::MatrixXf means, Eigen::MatrixXf variances,
                                        Eigen::VectorXf weights) {
    DiagonalGmm g;
    g.means_ = std::move(means);
    g.variances_ = variances.cwiseMax(kVarianceFloor);
    g.weights_ = std::move(weights);
    g.precompute();
    return g;
}

// Must run after each change to means, variances or weights, or densities would mix old and new
// parameters. components() also depends on it, as it reads the size of constants_.
void DiagonalGmm::precompute() {
    const float dim = float(means_.rows());
    precisions_ = variances_.cwiseInverse();
    scaledMeans_ = means_.cwiseProduct(precisions_);
    constants_.resize(means_.cols());
    for (Eigen::Index c = 0; c < means_.cols(); ++c)
        constants_[c] =
            std::log(weights_[c]) -
            0.5f * (dim * std::log(2.0f * std::numbers::pi_v<float>) +
                    variances_.col(c).array().log().sum() + means_.col(c).dot(scaledMeans_.col(c)));
}

Eigen::MatrixXf DiagonalGmm::componentLogDensity(
    const Eigen::Ref<const Eigen::MatrixXf>& frames) const {
    // The square in the exponent is multiplied out, so all frames and components are handled by
    // two matrix products; the part that depends only on the mean already sits in constants_.
    Eigen::MatrixXf out = scaledMeans_.transpose() * frames;
    out.noalias() -= 0.5f * (precisions_.transpose() * frames.cwiseAbs2());
    out.colwise() += constants_;
    return out;
}

Eigen::MatrixXf DiagonalGmm::posteriors(const Eigen::Ref<const Eigen::MatrixXf>& frames) const {
    Eigen::MatrixXf post = componentLogDensity(frames);
    const Eigen::VectorXf total = logSumExpColumns(post);
    return (post.rowwise() - total.transpose()).array().exp();
}

Eigen::VectorXf DiagonalGmm::logLikelihood(const Eigen::Ref<const Eigen::MatrixXf>& frames) const {
    return logSumExpColumns(componentLogDensity(frames));
}

}  // namespace kotovane::diarize
