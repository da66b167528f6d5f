/*
 * Groups the rows of an embedding matrix in two separate ways, both ending in one label per row
 * and a cluster count. The spectral way turns cosine similarities into a pruned neighbour graph,
 * reads a count from the graph's eigenvalues and runs k-means on its leading eigenvectors. The
 * agglomerative way starts with each row as its own cluster and joins pairs by a likelihood ratio,
 * then hands small leftovers to the larger clusters. Nothing is kept between calls, and randomness
 * comes only from the k-means seed.
 */
#include "diarize/Clustering.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace kotovane::diarize {

// The restarts draw from one generator, so each starts from different centres, and the labels of
// the cheapest run win. No rows give an empty result; a k of one, or no restarts, leaves every
// label 0.
std::vector<int> kMeans(const Eigen::MatrixXf& points, int k, int restarts, int iterations,
                        unsigned seed) {
    const int n = int(points.rows());
    std::vector<int> best(std::size_t(n), 0);
    if (n == 0) return best;
    k = std::clamp(k, 1, n);
    if (k == 1) return best;
    std::mt19937 rng(seed);
    double bestCost = std::numeric_limits<double>::infinity();
    std::vector<int> labels(static_cast<std::size_t>(n));
    for (int r = 0; r < restarts; ++r) {
        Eigen::MatrixXf centres(k, points.cols());
        // k-means++ seeding.
        centres.row(0) = points.row(std::uniform_int_distribution<int>(0, n - 1)(rng));
        Eigen::VectorXf d2 = (points.rowwise() - centres.row(0)).rowwise().squaredNorm();
        for (int c = 1; c < k; ++c) {
            const double total = d2.cast<double>().sum();
            int pick = 0;
            // A row is drawn with probability proportional to its squared distance from the
            // nearest centre so far. With distances 0, 1 and 3 and u = 2.5, u falls to 2.5, then
            // 1.5, and row 2 is taken. Stopping at n - 1 keeps the index valid when rounding
            // leaves u above zero. A zero total means every row coincides with a centre, so any
            // row will do.
            if (total > 0) {
                double u = std::uniform_real_distribution<double>(0, total)(rng);
                for (pick = 0; pick < n - 1; ++pick) {
                    u -= d2[pick];
                    if (u <= 0) break;
                }
            } else {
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
            // Each point's own squared norm is left out here: it is the same for all centres and
            // cannot change which is nearest. It is added back for the cost, which is compared
            // across restarts.
            Eigen::MatrixXf d2 = -2.0f * (points * centres.transpose());
            d2.rowwise() += centreNorms;
            bool changed = false;
            cost = 0;
            for (int i = 0; i < n; ++i) {
                Eigen::Index c;
                cost += double(d2.row(i).minCoeff(&c) + pointNorms[i]);
                // The first pass must count as a change, because labels still holds the previous
                // restart's result (or zeros); an accidental match would otherwise stop the run
                // before its centres had moved.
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
            // A centre that lost all its points stays where it was, which avoids a division by
            // zero. A label below k may therefore end up unused.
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
    // The floor leaves an all-zero row at zero instead of dividing by zero.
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
        // Only membership of the first keep places matters, not their order, so a partial
        // selection is enough. The caller holds keep below n.
        std::nth_element(order.begin(), order.begin() + keep, order.end(),
                         [&](int a, int b) { return affinity(i, a) > affinity(i, b); });
        for (int j = 0; j < keep; ++j) pruned(i, order[std::size_t(j)]) = 1.0f;
    }
    // Neighbours that chose each other get weight 1, a one-sided choice gets 0.5. The eigenvalue
    // solver needs this symmetry.
    return 0.5f * (pruned + pruned.transpose());
}

struct Spectrum {
    Eigen::VectorXf values;   // ascending eigenvalues of the unnormalised Laplacian
    Eigen::MatrixXf vectors;  // matching eigenvectors as columns
};

Spectrum laplacianSpectrum(const Eigen::MatrixXf& affinity) {
    Eigen::MatrixXf laplacian = -affinity;
    // A row's weight to itself enters its sum and is subtracted again on the diagonal, so
    // self-links have no effect on the spectrum.
    laplacian.diagonal() += affinity.rowwise().sum();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(laplacian);
    return {solver.eigenvalues(), solver.eigenvectors()};
}

// The count with the largest gap between consecutive eigenvalues, and that gap
// relative to the largest eigenvalue.
std::pair<int, float> eigengap(const Eigen::VectorXf& values, int maxCount) {
    // Eigenvalues 0, 0.01, 0.02, 0.9, 1.0 have gaps 0.01, 0.01, 0.88, 0.1: the third is largest,
    // giving a count of 3 and a relative gap of 0.88. Groups with no links between them each
    // contribute a zero eigenvalue, which is why the jump marks the count. Equal gaps keep the
    // smaller count.
    const int n = int(values.size());
    const int limit = std::min(maxCount, n - 1);
    int bestK = 1;
    float bestGap = -1;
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
    // Here the graph is skipped and k-means works on the embeddings themselves; without a given
    // count, fewer than four rows become one cluster.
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
    // With n at least 4 there is at least one step, so best is filled before its eigenvectors are
    // used. For 40 rows the levels tried are 2, 3, 4, 5, 7, 8, 9 and 10 neighbours.
    const int steps = std::min(maxKeep - 1, 8);
    Spectrum best;
    int bestK = 1;
    float bestRatio = std::numeric_limits<float>::infinity();
    for (int s = 0; s < steps; ++s) {
        const int keep =
            std::max(2, int(std::lround(2 + double(maxKeep - 2) * s / std::max(1, steps - 1))));
        Spectrum spectrum = laplacianSpectrum(pruneAffinity(affinity, std::min(keep, n - 1)));
        auto [k, gap] = eigengap(spectrum.values, maxCount);
        // Keeping 4 of 40 with a gap of 0.5 gives 0.1 / 0.5 = 0.2. Dividing by the gap favours
        // clear separation, while the share kept holds back dense graphs.
        const float ratio = float(keep) / float(n) / std::max(gap, 1e-6f);
        if (ratio < bestRatio) {
            bestRatio = ratio;
            bestK = k;
            best = std::move(spectrum);
        }
    }
    // A given count replaces only the estimate; the pruning level is still the one chosen by the
    // estimated count's gap.
    const int k = fixedCount > 0 ? std::min(fixedCount, n) : bestK;
    // Each item is now described by its entries in the first k eigenvectors, scaled to unit length
    // so that k-means compares directions only.
    Eigen::MatrixXf rows = normalizedRows(best.vectors.leftCols(k));
    result.labels = kMeans(rows, k, 5, 50, seed);
    result.clusters = k;
    return result;
}

float sameSpeakerScore(const Eigen::ArrayXf& between, const Eigen::ArrayXf& meanA, float countA,
                       const Eigen::ArrayXf& meanB, float countB) {
    // Per dimension: the two means are the speaker (variance b) plus noise of
    // variance 1/n each; jointly Gaussian when one speaker spoke both, independent
    // otherwise.
    const Eigen::ArrayXf va = Eigen::ArrayXf::Constant(between.size(), 1.0f / countA);
    const Eigen::ArrayXf vb = Eigen::ArrayXf::Constant(between.size(), 1.0f / countB);
    const Eigen::ArrayXf ta = between + va, tb = between + vb;
    // This equals ta * tb - between², the determinant of the two means' joint covariance, written
    // as a sum of positive terms so that no digits are lost by subtraction.
    const Eigen::ArrayXf det = between * (va + vb) + va * vb;
    const Eigen::ArrayXf quad =
        (tb * meanA.square() - 2.0f * between * meanA * meanB + ta * meanB.square()) / det;
    // Positive favours one speaker. In one dimension with between and both counts 1, means 1 and 1
    // score about 0.31, means 1 and -1 about -0.36. Both counts must be above zero.
    return 0.5f *
           (-(det / (ta * tb)).log() - quad + meanA.square() / ta + meanB.square() / tb).sum();
}

// A cluster is named by the index of one of its rows: its sum, size and scores live there, owner
// maps each row to it, and alive says whether the index is still in use. Scores of dead indices go
// stale, so every search has to check alive first.
SpectralResult agglomerate(const Eigen::MatrixXf& embeddings, const Eigen::VectorXf& between,
                           float threshold, int fixedCount, double minShare, float rowWeight,
                           float maxWeight) {
    const int n = int(embeddings.rows());
    SpectralResult result;
    result.labels.assign(std::size_t(n), 0);
    if (n == 0) return result;
    const auto un = static_cast<std::size_t>(n);
    // With a share of 0.05, 90 rows ask for 5 and 40 rows still ask for 3.
    const int minSize = std::max(3, int(std::ceil(minShare * n)));
    const Eigen::ArrayXf b = between.array().cwiseMax(1e-6f);
    Eigen::MatrixXf sums = embeddings.transpose();  // one column per cluster
    std::vector<int> size(un, 1), owner(un);
    std::iota(owner.begin(), owner.end(), 0);
    std::vector<char> alive(un, 1);
    auto score = [&](int i, int j) {
        const float ni = float(size[std::size_t(i)]), nj = float(size[std::size_t(j)]);
        // With rowWeight 0.5 and maxWeight 8, 10 rows weigh 5 and 30 rows weigh 8, not 15.
        return sameSpeakerScore(b, sums.col(i).array() / ni, std::min(maxWeight, rowWeight * ni),
                                sums.col(j).array() / nj, std::min(maxWeight, rowWeight * nj));
    };
    Eigen::MatrixXf scores(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) scores(i, j) = scores(j, i) = score(i, j);
    // Each row's best partner, kept up to date as clusters merge.
    std::vector<int> partner(un, -1);
    auto refresh = [&](int i) {
        partner[std::size_t(i)] = -1;
        for (int j = 0; j < n; ++j)
            if (j != i && alive[std::size_t(j)] &&
                (partner[std::size_t(i)] < 0 || scores(i, j) > scores(i, partner[std::size_t(i)])))
                partner[std::size_t(i)] = j;
    };
    for (int i = 0; i < n; ++i) refresh(i);
    int clusters = n;
    auto merge = [&](int i, int j) {
        // Sum and size must be updated before the rescoring below, which reads both through score.
        sums.col(i) += sums.col(j);
        size[std::size_t(i)] += size[std::size_t(j)];
        alive[std::size_t(j)] = 0;
        for (int& o : owner)
            if (o == j) o = i;
        --clusters;
        for (int k = 0; k < n; ++k)
            if (k != i && alive[std::size_t(k)]) scores(i, k) = scores(k, i) = score(i, k);
        for (int k = 0; k < n; ++k) {
            if (!alive[std::size_t(k)]) continue;
            const int p = partner[std::size_t(k)];
            // A cluster whose partner was i or j has lost the score it relied on and must search
            // again. For the others only the score with i is new, so one comparison is enough.
            if (k == i || p == i || p == j)
                refresh(k);
            else if (scores(k, i) > scores(k, p))
                partner[std::size_t(k)] = i;
        }
    };
    auto big = [&](int i) { return size[std::size_t(i)] >= minSize; };
    while (clusters > 1) {
        int bi = -1;
        for (int i = 0; i < n; ++i)
            if (alive[std::size_t(i)] && partner[std::size_t(i)] >= 0 &&
                (bi < 0 ||
                 scores(i, partner[std::size_t(i)]) > scores(bi, partner[std::size_t(bi)])))
                bi = i;
        // While two clusters live, each has a partner, so bi and bj are valid here.
        int bj = partner[std::size_t(bi)];
        if (fixedCount > 0) {
            if (clusters <= fixedCount) break;
            int bigCount = 0;
            for (int i = 0; i < n; ++i) bigCount += alive[std::size_t(i)] && big(i);
            // With a count of 2, two big clusters and three fragments, five are alive; joining the
            // two big ones would leave only one speaker, so a fragment has to take part.
            if (big(bi) && big(bj) && bigCount <= fixedCount) {
                // Two speakers would become one while fragments are still counted: the
                // best pair with a fragment in it merges instead.
                bi = bj = -1;
                for (int i = 0; i < n; ++i)
                    for (int j = i + 1; j < n && alive[std::size_t(i)]; ++j)
                        if (alive[std::size_t(j)] && !(big(i) && big(j)) &&
                            (bi < 0 || scores(i, j) > scores(bi, bj)))
                            bi = i, bj = j;
                if (bi < 0) break;
            }
        } else if (scores(bi, bj) <= threshold) {
            // The pair tested is the best of all, so no other can exceed the threshold either.
            break;
        }
        merge(std::min(bi, bj), std::max(bi, bj));
    }
    // Fragments join the speaker they score best with.
    std::vector<int> speakers;
    for (int i = 0; i < n; ++i)
        if (alive[std::size_t(i)] && big(i)) speakers.push_back(i);
    // Fewer speakers than a given count (or none at all): the largest fragments are
    // speakers too.
    while (int(speakers.size()) < std::max(1, fixedCount)) {
        int largest = -1;
        for (int i = 0; i < n; ++i)
            if (alive[std::size_t(i)] &&
                std::find(speakers.begin(), speakers.end(), i) == speakers.end() &&
                (largest < 0 || size[std::size_t(i)] > size[std::size_t(largest)]))
                largest = i;
        // With fewer live clusters than the given count, all of them become speakers and the
        // result has fewer than asked for.
        if (largest < 0) break;
        speakers.push_back(largest);
    }
    std::vector<int> fragments;
    for (int i = 0; i < n; ++i)
        if (alive[std::size_t(i)] &&
            std::find(speakers.begin(), speakers.end(), i) == speakers.end())
            fragments.push_back(i);
    for (int f : fragments) {
        // At least one speaker exists here, since the loop above adds the largest cluster when
        // none is big enough.
        int target = speakers.front();
        for (int s : speakers)
            if (scores(f, s) > scores(f, target)) target = s;
        // (scores against the speakers stay those before any fragment joined)
        sums.col(target) += sums.col(f);
        size[std::size_t(target)] += size[std::size_t(f)];
        alive[std::size_t(f)] = 0;
        for (int& o : owner)
            if (o == f) o = target;
    }
    std::vector<int> number(un, -1);
    int next = 0;
    for (int i = 0; i < n; ++i) {
        // Labels are numbered by first appearance, without holes: owners 0, 0, 2, 5, 2 become 0,
        // 0, 1, 2, 1, and next ends as the number of clusters.
        int& k = number[std::size_t(owner[std::size_t(i)])];
        if (k < 0) k = next++;
        result.labels[std::size_t(i)] = k;
    }
    result.clusters = next;
    return result;
}

}  // namespace kotovane::diarize
