/*
 * Groups rows of embeddings with k-means, either directly or after a spectral step. That step
 * prunes the rows' cosine affinity to a neighbour graph at several levels, takes the Laplacian
 * eigenvectors of the level that separates best, and runs k-means on those as new coordinates.
 * Gaps between the eigenvalues also give the cluster count unless the caller fixes it. The random
 * draws come from an engine started with the caller's seed.
 */
#include "diarize/Clustering.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace kotovane::diarize {

std::vector<int> kMeans(const Eigen::MatrixXf& points, int k, int restarts, int iterations,
                        unsigned seed) {
    const int n = int(points.rows());
    std::vector<int> best(std::size_t(n), 0);
    if (n == 0) return best;
    // clamp() needs its lower bound no greater than its upper, so the empty case has to return
    // first.
    k = std::clamp(k, 1, n);
    if (k == 1) return best;
    std::mt19937 rng(seed);
    double bestCost = std::numeric_limits<double>::infinity();
    std::vector<int> labels(static_cast<std::size_t>(n));
    for (int r = 0; r < restarts; ++r) {
        Eigen::MatrixXf centres(k, points.cols());
        // k-means++ seeding.
        centres.row(0) = points.row(std::uniform_int_distribution<int>(0, n - 1)(rng));
        // Holds each point's squared distance to the nearest centre chosen so far.
        Eigen::VectorXf d2 = (points.rowwise() - centres.row(0)).rowwise().squaredNorm();
        for (int c = 1; c < k; ++c) {
            const double total = d2.cast<double>().sum();
            int pick = 0;
            if (total > 0) {
                // Draws a point with probability proportional to its distance: for d2 = 0, 1, 3
                // and u = 2.5, the walk leaves 2.5, then 1.5, and picks the last. Stopping at n -
                // 1 covers rounding that leaves u above zero.
                double u = std::uniform_real_distribution<double>(0, total)(rng);
                for (pick = 0; pick < n - 1; ++pick) {
                    u -= d2[pick];
                    if (u <= 0) break;
                }
            } else {
                // Every point already coincides with a centre, so there are no weights to draw by.
                pick = std::uniform_int_distribution<int>(0, n - 1)(rng);
            }
            centres.row(c) = points.row(pick);
            d2 = d2.cwiseMin((points.rowwise() - centres.row(c)).rowwise().squaredNorm());
        }
        double cost = 0;
        const Eigen::VectorXf pointNorms = points.rowwise().squaredNorm();
        for (int it = 0; it < iterations; ++it) {
            // Squared distances of every point to every centre, by one product.
            const Eigen::RowVectorXf centreNorms = centres.rowwise().squaredNorm().transpose();
            // Expands |x - c|² as |x|² - 2x·c + |c|². The |x|² term is the same for every centre,
            // so it is left out of the comparison and added only to the cost.
            Eigen::MatrixXf d2 = -2.0f * (points * centres.transpose());
            d2.rowwise() += centreNorms;
            bool changed = false;
            cost = 0;
            for (int i = 0; i < n; ++i) {
                Eigen::Index c;
                cost += double(d2.row(i).minCoeff(&c) + pointNorms[i]);
                // labels still holds the previous restart's result, so the first pass must count
                // as a change or the new centres might never be updated.
                if (labels[std::size_t(i)] != int(c) || it == 0) changed = true;
                labels[std::size_t(i)] = int(c);
            }
            if (!changed) break;
            Eigen::MatrixXf sums = Eigen::MatrixXf::Zero(k, points.cols());
            std::vector<int> counts(static_cast<std::size_t>(k), 0);
            for (int i = 0; i < n; ++i) {
                sums.row(labels[std::size_t(i)]) += points.row(i);
                ++counts[std::size_t(labels[std::size_t(i)])];
            }
            // An empty cluster keeps its old centre, which avoids dividing by zero; a label may
            // therefore end up unused.
            for (int c = 0; c < k; ++c)
                if (counts[std::size_t(c)] > 0)
                    centres.row(c) = sums.row(c) / float(counts[std::size_t(c)]);
        }
        if (cost < bestCost) {
            bestCost = cost;
            best = labels;
        }
    }
    return best;
}

namespace {

Eigen::MatrixXf normalizedRows(const Eigen::MatrixXf& m) {
    // The floor keeps an all-zero row at zero instead of turning it into NaN.
    Eigen::VectorXf norms = m.rowwise().norm().cwiseMax(1e-12f);
    return norms.cwiseInverse().asDiagonal() * m;
}

// Keeps the `keep` largest entries of each row (the diagonal excluded), binarised,
// then symmetrises.
Eigen::MatrixXf pruneAffinity(const Eigen::MatrixXf& affinity, int keep) {
    const int n = int(affinity.rows());
    Eigen::MatrixXf pruned = Eigen::MatrixXf::Zero(n, n);
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::iota(order.begin(), order.end(), 0);
        // Only membership of the first keep places matters, so a full sort is not needed. keep
        // must not exceed n.
        std::nth_element(order.begin(), order.begin() + keep, order.end(),
                         [&](int a, int b) { return affinity(i, a) > affinity(i, b); });
        for (int j = 0; j < keep; ++j) pruned(i, order[std::size_t(j)]) = 1.0f;
    }
    // An edge weighs 1 when both rows picked each other and 0.5 when only one did.
    return 0.5f * (pruned + pruned.transpose());
}

struct Spectrum {
    Eigen::VectorXf values;   // ascending eigenvalues of the unnormalised Laplacian
    Eigen::MatrixXf vectors;  // matching eigenvectors as columns
};

Spectrum laplacianSpectrum(const Eigen::MatrixXf& affinity) {
    Eigen::MatrixXf laplacian = -affinity;
    // The row sum includes the diagonal entry, which cancels, so an item's affinity with itself
    // does not affect the Laplacian.
    laplacian.diagonal() += affinity.rowwise().sum();
    // The solver reads just one triangle, so the affinity must be symmetric. It returns
    // eigenvalues in ascending order, which eigengap() relies on.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(laplacian);
    return {solver.eigenvalues(), solver.eigenvectors()};
}

// The count with the largest gap between consecutive eigenvalues, and that gap
// relative to the largest eigenvalue.
std::pair<int, float> eigengap(const Eigen::VectorXf& values, int maxCount) {
    const int n = int(values.size());
    const int limit = std::min(maxCount, n - 1);
    int bestK = 1;
    float bestGap = -1;
    // Values 0, 0, 0.9, 1.0 have gaps 0, 0.9 and 0.1, giving a count of 2 and a relative gap of
    // 0.9. On a tie the smaller count stays.
    for (int k = 1; k <= limit; ++k) {
        const float gap = values[k] - values[k - 1];
        if (gap > bestGap) {
            bestGap = gap;
            bestK = k;
        }
    }
    const float scale = std::max(values.maxCoeff(), 1e-6f);
    return {bestK, bestGap / scale};
}

}  // namespace

SpectralResult spectralCluster(const Eigen::MatrixXf& embeddings, int fixedCount, int maxCount,
                               unsigned seed) {
    const int n = int(embeddings.rows());
    SpectralResult result;
    if (n == 0) return result;
    // Too few rows for a useful spectrum, or nothing to split: k-means runs on the embeddings
    // themselves, with one cluster if no count is fixed.
    if (n < 4 || fixedCount == 1) {
        const int k = fixedCount > 0 ? std::min(fixedCount, n) : 1;
        result.labels = kMeans(embeddings, k, 5, 50, seed);
        result.clusters = k;
        return result;
    }
    Eigen::MatrixXf unit = normalizedRows(embeddings);
    Eigen::MatrixXf affinity = unit * unit.transpose();

    // Choose the pruning level whose graph separates most clearly (smallest
    // keep/gap ratio), as in normalised-maximum-eigengap spectral clustering.
    const int maxKeep = std::max(2, n / 4);
    // For n = 40, maxKeep is 10 and the eight steps keep 2, 3, 4, 5, 7, 8, 9 and 10 entries. Below
    // 12 rows only a level of 2 is tried.
    const int steps = std::min(maxKeep - 1, 8);
    Spectrum best;
    int bestK = 1;
    float bestRatio = std::numeric_limits<float>::infinity();
    for (int s = 0; s < steps; ++s) {
        const int keep =
            std::max(2, int(std::lround(2 + double(maxKeep - 2) * s / std::max(1, steps - 1))));
        Spectrum spectrum = laplacianSpectrum(pruneAffinity(affinity, std::min(keep, n - 1)));
        auto [k, gap] = eigengap(spectrum.values, maxCount);
        const float ratio = float(keep) / float(n) / std::max(gap, 1e-6f);
        if (ratio < bestRatio) {
            bestRatio = ratio;
            bestK = k;
            best = std::move(spectrum);
        }
    }
    // A fixed count replaces only the estimate; the pruning level was still chosen by the
    // eigengap.
    const int k = fixedCount > 0 ? std::min(fixedCount, n) : bestK;
    // The first k columns belong to the smallest eigenvalues. Scaling the rows to unit length
    // makes k-means compare their directions alone.
    Eigen::MatrixXf rows = normalizedRows(best.vectors.leftCols(k));
    result.labels = kMeans(rows, k, 5, 50, seed);
    result.clusters = k;
    return result;
}

}  // namespace kotovane::diarize
