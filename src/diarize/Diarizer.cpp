#include "diarize/Diarizer.h"

#include "diarize/Clustering.h"
#include "diarize/Embeddings.h"
#include "diarize/Gmm.h"
#include "diarize/SpeakerSpace.h"
#include "diarize/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace kotovane::diarize {
namespace {

constexpr float kSilentPeakDb = -65.0f;  // a recording quieter than this has no speech
constexpr int kBridgeFrames = 30;        // pauses shorter than 0.3 s stay inside speech
constexpr int kMinSpeechFrames = 12;     // bursts shorter than 0.12 s are noise
// Speech lies this far above the noise floor (10th percentile of frame energy) and
// within this range below the loud frames (95th percentile).
constexpr float kNoiseMarginDb = 6.0f;
constexpr float kDynamicRangeDb = 35.0f;
// A run of loud frames is speech only where the spectrum rises clearly above its noise
// somewhere in it: on average over eight bands, each above its own floor (the level its
// quietest frames reach), this far over 50 ms. Steady noise whose energy alone wanders
// above the floor (brown noise, a rumble) does not.
constexpr double kNoiseFloorShare = 0.02;
constexpr float kSpeechRiseDb = 5.0f;
constexpr int kRiseSmoothing = 2;          // frames either side
constexpr int kBackgroundComponents = 32;  // background model of the embeddings
constexpr int kEmbeddingDimensions = 10;
constexpr int kWindowFrames = 150;  // embedding window, 1.5 s
constexpr int kWindowHop = 75;
constexpr int kMinWindowFrames = 40;
constexpr int kMaxClusteredWindows = 1000;
constexpr int kGmmComponents = 16;
constexpr int kResegIterations = 3;  // the second pass starts with the merging
// Log-likelihood a change of speaker costs in the Viterbi pass, inside speech and
// across a pause.
constexpr float kSwitchPenalty = 200.0f;
constexpr float kGapSwitchPenalty = 60.0f;
constexpr std::size_t kMaxTrainingFrames = 60000;
constexpr std::size_t kHeldOutFrames = 10000;
constexpr std::size_t kMinClusterFrames = 100;
// Held-out turns shorter than this (frames actually scored) are not counted.
constexpr int kMinHeldOutTurnFrames = 10;
// Share of held-out turns two clusters must claim to count as different speakers.
constexpr double kSeparatedShare = 0.9;
// Fewer held-out turns than this decide nothing; the merge threshold's count stands.
constexpr int kMinCheckedTurns = 16;
// The quietest share of the speech frames, where noise drowns the voice most, is left
// out when the clusters to merge are chosen.
constexpr double kQuietShare = 0.3;
// Largest held-out separation (nats per frame, summed over both clusters) at which two
// clusters still count as one speaker.
constexpr float kMergeThreshold = 12.0f;
constexpr std::size_t kMinVoicedFrames = 50;
// Weight of the pitch term in the frame scores, and the smallest pitch variance
// (natural log squared, about a semitone).
constexpr float kPitchWeight = 1.0f;
constexpr double kPitchVarianceFloor = 0.0036;
// A cluster with less than this share of the speech is a fragment, not a speaker.
constexpr double kFragmentShare = 0.05;
// Recordings with less speech than this are clustered from several seeds.
constexpr double kVeryShortSpeechSeconds = 60.0;
constexpr int kVeryShortAttempts = 7;
constexpr double kShortSpeechSeconds = 180.0;
constexpr int kShortAttempts = 3;
// Clusters formed before merging; at least the given count.
constexpr int kInitialClusters = kMaxEstimatedSpeakers;

float percentile(std::vector<float> v, double q) {
    if (v.empty()) return -100.0f;
    const auto k = std::size_t(std::clamp(q, 0.0, 1.0) * double(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// The runs of ones in mask, as [begin, end) pairs.
std::vector<std::pair<std::int64_t, std::int64_t>> runsOf(const std::vector<unsigned char>& mask) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    const auto n = std::int64_t(mask.size());
    for (std::int64_t t = 0; t < n;) {
        if (!mask[std::size_t(t)]) {
            ++t;
            continue;
        }
        std::int64_t e = t;
        while (e < n && mask[std::size_t(e)]) ++e;
        runs.emplace_back(t, e);
        t = e;
    }
    return runs;
}

class ProgressRange {
  public:
    ProgressRange(const ProgressFn& fn, double from, double to) : fn_(fn), from_(from), to_(to) {}
    void operator()(double f) const {
        if (fn_) fn_(from_ + (to_ - from_) * std::clamp(f, 0.0, 1.0));
    }
    ProgressRange sub(double a, double b) const {
        return ProgressRange(fn_, from_ + (to_ - from_) * a, from_ + (to_ - from_) * b);
    }

  private:
    const ProgressFn& fn_;
    double from_, to_;
};

// A speaker: a mixture over the cepstra and a Gaussian over the log pitch of voiced
// frames (absent when too few of the speaker's frames are voiced).
struct SpeakerModel {
    DiagonalGmm gmm;
    bool hasPitch = false;
    float pitchMean = 0, pitchPrecision = 0, pitchConstant = 0;

    float pitchLogLikelihood(float logPitch) const {
        if (!hasPitch || logPitch <= 0) return 0.0f;
        const float z = logPitch - pitchMean;
        return kPitchWeight * (pitchConstant - 0.5f * pitchPrecision * z * z);
    }
};

// Viterbi over the speech frames with one state per model and a penalty per switch
// (smaller across a pause). Returns one label per entry of frames and sets score to
// the log score of the best path.
std::vector<int> viterbi(const FeatureMatrix& cepstra, const std::vector<float>& logPitch,
                         const std::vector<std::int64_t>& frames,
                         const std::vector<SpeakerModel>& models, const ProgressRange& progress,
                         double& score) {
    const int k = int(models.size());
    const std::size_t n = frames.size();
    std::vector<std::uint8_t> back(n * std::size_t(k));
    Eigen::VectorXf delta = Eigen::VectorXf::Zero(k), next(k);
    double offset = 0;
    constexpr std::size_t kBatch = 4096;
    Eigen::MatrixXf batch(kCepstra, kBatch), scores(k, kBatch);
    for (std::size_t b = 0; b < n; b += kBatch) {
        const std::size_t len = std::min(kBatch, n - b);
        for (std::size_t i = 0; i < len; ++i)
            batch.col(Eigen::Index(i)) = cepstra.col(frames[b + i]);
        for (int s = 0; s < k; ++s) {
            const SpeakerModel& model = models[std::size_t(s)];
            scores.row(s).head(Eigen::Index(len)) =
                model.gmm.logLikelihood(batch.leftCols(Eigen::Index(len))).transpose();
            if (model.hasPitch)
                for (std::size_t i = 0; i < len; ++i)
                    scores(s, Eigen::Index(i)) +=
                        model.pitchLogLikelihood(logPitch[std::size_t(frames[b + i])]);
        }
        for (std::size_t i = 0; i < len; ++i) {
            const std::size_t t = b + i;
            std::uint8_t* bp = back.data() + t * std::size_t(k);
            if (t == 0) {
                delta = scores.col(0);
                for (int s = 0; s < k; ++s) bp[s] = std::uint8_t(s);
                continue;
            }
            const float penalty =
                frames[t] == frames[t - 1] + 1 ? kSwitchPenalty : kGapSwitchPenalty;
            Eigen::Index arg;
            const float top = delta.maxCoeff(&arg);
            for (int s = 0; s < k; ++s) {
                if (delta[s] >= top - penalty) {
                    next[s] = delta[s];
                    bp[s] = std::uint8_t(s);
                } else {
                    next[s] = top - penalty;
                    bp[s] = std::uint8_t(arg);
                }
            }
            delta = next + scores.col(Eigen::Index(i));
            // Keep the scores near zero so that float precision holds over hours.
            const float peak = delta.maxCoeff();
            delta.array() -= peak;
            offset += peak;
        }
        progress(double(b + len) / double(n));
    }
    std::vector<int> path(n);
    if (n == 0) return path;
    Eigen::Index s;
    score = offset + delta.maxCoeff(&s);
    for (std::size_t t = n; t-- > 0;) {
        path[t] = int(s);
        s = back[t * std::size_t(k) + std::size_t(s)];
    }
    return path;
}

// The member frames of each cluster, in time order.
std::vector<std::vector<std::int64_t>> membersOf(const std::vector<std::int64_t>& speechFrames,
                                                 const std::vector<int>& frameLabel, int clusters) {
    std::vector<std::vector<std::int64_t>> members(static_cast<std::size_t>(clusters));
    for (auto t : speechFrames) {
        const int c = frameLabel[std::size_t(t)];
        if (c >= 0 && c < clusters) members[std::size_t(c)].push_back(t);
    }
    return members;
}

// Columns of the given frames, every stride-th from offset, at most limit of them.
Eigen::MatrixXf gather(const FeatureMatrix& cep, const std::vector<std::int64_t>& frames,
                       std::size_t offset, std::size_t stride, std::size_t limit) {
    const std::size_t available =
        frames.size() > offset ? (frames.size() - offset + stride - 1) / stride : 0;
    const std::size_t step = std::max<std::size_t>(1, (available + limit - 1) / limit) * stride;
    std::vector<std::int64_t> picked;
    for (std::size_t i = offset; i < frames.size(); i += step) picked.push_back(frames[i]);
    Eigen::MatrixXf data(kCepstra, Eigen::Index(picked.size()));
    for (std::size_t j = 0; j < picked.size(); ++j) data.col(Eigen::Index(j)) = cep.col(picked[j]);
    return data;
}

// One mixture per cluster with enough frames; clusters without one disappear and the
// labels are renumbered to the model indices.
std::vector<SpeakerModel> trainModels(const FeatureMatrix& cep, const std::vector<float>& logPitch,
                                      const std::vector<std::int64_t>& speechFrames,
                                      std::vector<int>& frameLabel, int clusters) {
    const auto members = membersOf(speechFrames, frameLabel, clusters);
    std::vector<SpeakerModel> models;
    std::vector<int> renumber(static_cast<std::size_t>(clusters), -1);
    for (int c = 0; c < clusters; ++c) {
        const auto& m = members[std::size_t(c)];
        if (m.size() < kMinClusterFrames) continue;
        renumber[std::size_t(c)] = int(models.size());
        SpeakerModel model{
            DiagonalGmm::train(gather(cep, m, 0, 1, kMaxTrainingFrames), kGmmComponents)};
        double sum = 0, sq = 0;
        std::size_t voiced = 0;
        for (auto t : m)
            if (const float p = logPitch[std::size_t(t)]; p > 0) {
                sum += p;
                sq += double(p) * p;
                ++voiced;
            }
        if (voiced >= kMinVoicedFrames) {
            const double mean = sum / double(voiced);
            const double var = std::max(sq / double(voiced) - mean * mean, kPitchVarianceFloor);
            model.hasPitch = true;
            model.pitchMean = float(mean);
            model.pitchPrecision = float(1.0 / var);
            model.pitchConstant = float(-0.5 * std::log(2.0 * 3.14159265358979 * var));
        }
        models.push_back(std::move(model));
    }
    for (auto t : speechFrames) {
        int& l = frameLabel[std::size_t(t)];
        if (l >= 0) l = renumber[std::size_t(l)];
    }
    return models;
}

// The cluster with the smallest share of the labelled frames if that share is below
// kFragmentShare, else -1.
int smallestShare(const std::vector<std::vector<std::int64_t>>& members) {
    std::size_t total = 0;
    for (const auto& m : members) total += m.size();
    int smallest = -1;
    for (std::size_t c = 0; c < members.size(); ++c)
        if (double(members[c].size()) < kFragmentShare * double(total) &&
            (smallest < 0 || members[c].size() < members[std::size_t(smallest)].size()))
            smallest = int(c);
    return smallest;
}

// Merges, closest pair first, clusters whose held-out frames score nearly as well under
// the other cluster's model as under their own: down to targetCount when it is
// positive, otherwise while the closest pair is close enough. loud marks the frames
// that choose the pair. Returns the new count.
int mergeSimilarClusters(const FeatureMatrix& cep, const std::vector<float>& logPitch,
                         const std::vector<std::int64_t>& speechFrames,
                         const std::vector<unsigned char>& loud, std::vector<int>& frameLabel,
                         int clusters, int targetCount) {
    while (clusters > 1) {
        // Clusters too small to model are dropped first; their frames stay unlabelled
        // until the next Viterbi pass.
        {
            const auto sizes = membersOf(speechFrames, frameLabel, clusters);
            std::vector<int> renumber(static_cast<std::size_t>(clusters), -1);
            int kept = 0;
            for (int c = 0; c < clusters; ++c)
                if (sizes[std::size_t(c)].size() >= kMinClusterFrames)
                    renumber[std::size_t(c)] = kept++;
            // Above a given count, a cluster with a tiny share of the speech is a
            // fragment rather than a speaker: it is dissolved before any two real
            // clusters are merged.
            if (kept == clusters && targetCount > 0 && clusters > targetCount) {
                const int smallest = smallestShare(sizes);
                if (smallest >= 0) {
                    kept = 0;
                    for (int c = 0; c < clusters; ++c)
                        renumber[std::size_t(c)] = c == smallest ? -1 : kept++;
                }
            }
            if (kept < clusters) {
                for (auto t : speechFrames) {
                    int& l = frameLabel[std::size_t(t)];
                    if (l >= 0) l = renumber[std::size_t(l)];
                }
                clusters = kept;
                continue;
            }
        }
        const auto members = membersOf(speechFrames, frameLabel, clusters);
        // Median and spread (interquartile range) of the log pitch of each cluster's
        // voiced frames (median 0 when too few are voiced).
        std::vector<float> pitch, spread;
        for (const auto& m : members) {
            std::vector<float> voiced;
            for (auto t : m)
                if (logPitch[std::size_t(t)] > 0) voiced.push_back(logPitch[std::size_t(t)]);
            const bool enough = voiced.size() >= kMinVoicedFrames;
            pitch.push_back(enough ? percentile(voiced, 0.5) : 0.0f);
            spread.push_back(enough ? percentile(voiced, 0.75) - percentile(voiced, 0.25) : 0.0f);
        }
        // score(i, j): mean log-likelihood of i's held-out frames under j's model, over
        // all of the clusters' frames or only their loud ones.
        auto scores = [&](bool loudOnly) {
            std::vector<DiagonalGmm> models;
            std::vector<Eigen::MatrixXf> heldOut;
            for (const auto& m : members) {
                // Alternate 1-second blocks between training and testing, so that the
                // test frames are not near-copies of training frames.
                std::vector<std::int64_t> train, test;
                for (auto t : m)
                    if (!loudOnly || loud[std::size_t(t)])
                        (t / 100 % 2 == 0 ? train : test).push_back(t);
                models.push_back(DiagonalGmm::train(
                    gather(cep, train, 0, 1, kMaxTrainingFrames / 2), kGmmComponents));
                heldOut.push_back(gather(cep, test, 0, 1, kHeldOutFrames));
            }
            Eigen::MatrixXf score(clusters, clusters);
            for (int i = 0; i < clusters; ++i)
                for (int j = 0; j < clusters; ++j)
                    score(i, j) =
                        heldOut[std::size_t(i)].cols() > 0
                            ? models[std::size_t(j)].logLikelihood(heldOut[std::size_t(i)]).mean()
                            : 0.0f;
            return score;
        };
        const Eigen::MatrixXf loudest = scores(true);
        // (Needed only to judge a merge without a given count.)
        const Eigen::MatrixXf all = targetCount > 0 ? Eigen::MatrixXf() : scores(false);
        auto distance = [](const Eigen::MatrixXf& score, int i, int j) {
            return score(i, i) - score(i, j) + score(j, j) - score(j, i);
        };
        // The pair whose models tell their frames apart least: the sum over both of
        // the mean log-likelihood lost per held-out frame under the other's model, on
        // the loud frames, where the voices differ most. Whether that pair is alike
        // enough to merge without a given count is judged on all their frames, the
        // scale the threshold was set on. Speakers whose typical pitch differs clearly
        // are merged only when a given count leaves no other choice.
        float best = std::numeric_limits<float>::infinity(), bestAny = best;
        int bi = -1, bj = -1, ai = 0, aj = 1;
        for (int i = 0; i < clusters; ++i)
            for (int j = i + 1; j < clusters; ++j) {
                const float d = distance(loudest, i, j);
                const bool pitchApart =
                    pitchesApart(pitch[std::size_t(i)], spread[std::size_t(i)],
                                 pitch[std::size_t(j)], spread[std::size_t(j)], kPitchApart);
                if (!pitchApart && d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
                if (d < bestAny) {
                    bestAny = d;
                    ai = i;
                    aj = j;
                }
            }
        if (targetCount > 0) {
            if (clusters <= targetCount) break;
            if (bi < 0) bi = ai, bj = aj;
        } else if (bi < 0 || distance(all, bi, bj) > kMergeThreshold) {
            // No two speakers are alike: dissolve the fragments and stop.
            const int smallest = smallestShare(members);
            if (smallest < 0) break;
            for (auto t : speechFrames) {
                int& l = frameLabel[std::size_t(t)];
                if (l == smallest)
                    l = -1;
                else if (l > smallest)
                    --l;
            }
            --clusters;
            continue;
        }
        for (auto t : speechFrames) {
            int& l = frameLabel[std::size_t(t)];
            if (l == bj)
                l = bi;
            else if (l > bj)
                --l;
        }
        --clusters;
    }
    return clusters;
}

// How clearly the two least distinguishable clusters are told apart: each cluster's
// turns (runs of its label over contiguous speech) alternate between training its model
// and being held out, and a held-out turn counts as claimed when its own cluster's
// model scores it above the other's. Whole turns are held out, so that a model is
// never tested on the utterance it was trained on. Two speakers claim nearly all their
// turns; fragments of one speaker, on the recordings measured, between half and nine
// tenths. The Viterbi pass assigned each turn to the model it fits best, so a split of
// one speaker can also claim its turns: the share tells more against a count than for it.
struct Separation {
    int a = -1, b = -1;    // the least separable pair
    double claimed = 1.0;  // mean of the two clusters' shares of held-out turns claimed
    int heldOutTurns = 0;  // turns behind that share
};

Separation leastSeparable(const FeatureMatrix& cep, const std::vector<std::int64_t>& speechFrames,
                          const std::vector<int>& frameLabel, int clusters) {
    Separation result;
    if (clusters < 2) return result;
    std::vector<std::vector<std::int64_t>> train(static_cast<std::size_t>(clusters));
    std::vector<std::vector<std::int64_t>> test(static_cast<std::size_t>(clusters));
    std::vector<std::vector<int>> testTurn(static_cast<std::size_t>(clusters));
    std::vector<int> turnsSeen(static_cast<std::size_t>(clusters), 0);
    int turn = -1;
    for (std::size_t q = 0; q < speechFrames.size(); ++q) {
        const std::int64_t t = speechFrames[q];
        const int c = frameLabel[std::size_t(t)];
        if (c < 0 || c >= clusters) continue;
        const bool starts = q == 0 || speechFrames[q - 1] != t - 1 ||
                            frameLabel[std::size_t(speechFrames[q - 1])] != c;
        if (starts) {
            ++turn;
            ++turnsSeen[std::size_t(c)];
        }
        if (turnsSeen[std::size_t(c)] % 2 == 1) {
            train[std::size_t(c)].push_back(t);
        } else {
            test[std::size_t(c)].push_back(t);
            testTurn[std::size_t(c)].push_back(turn);
        }
    }
    std::vector<DiagonalGmm> models;
    std::vector<Eigen::MatrixXf> heldOut;
    std::vector<std::vector<int>> heldOutTurn;
    for (int c = 0; c < clusters; ++c) {
        models.push_back(DiagonalGmm::train(
            gather(cep, train[std::size_t(c)], 0, 1, kMaxTrainingFrames / 2), kGmmComponents));
        const auto& frames = test[std::size_t(c)];
        const std::size_t step =
            std::max<std::size_t>(1, (frames.size() + kHeldOutFrames - 1) / kHeldOutFrames);
        std::vector<std::int64_t> picked;
        std::vector<int> pickedTurn;
        for (std::size_t i = 0; i < frames.size(); i += step) {
            picked.push_back(frames[i]);
            pickedTurn.push_back(testTurn[std::size_t(c)][i]);
        }
        Eigen::MatrixXf data(kCepstra, Eigen::Index(picked.size()));
        for (std::size_t j = 0; j < picked.size(); ++j)
            data.col(Eigen::Index(j)) = cep.col(picked[j]);
        heldOut.push_back(std::move(data));
        heldOutTurn.push_back(std::move(pickedTurn));
    }
    // ll[i][j]: per-frame log-likelihood of i's held-out frames under j's model.
    std::vector<std::vector<Eigen::VectorXf>> ll(static_cast<std::size_t>(clusters));
    for (int i = 0; i < clusters; ++i)
        for (int j = 0; j < clusters; ++j)
            ll[std::size_t(i)].push_back(
                heldOut[std::size_t(i)].cols() > 0
                    ? models[std::size_t(j)].logLikelihood(heldOut[std::size_t(i)])
                    : Eigen::VectorXf());
    // Turns of i claimed against j, and turns counted.
    auto claims = [&](int i, int j) {
        const auto& own = ll[std::size_t(i)][std::size_t(i)];
        const auto& other = ll[std::size_t(i)][std::size_t(j)];
        const auto& turnOf = heldOutTurn[std::size_t(i)];
        int won = 0, counted = 0, frames = 0;
        double sum = 0;
        for (std::size_t f = 0; f <= turnOf.size(); ++f) {
            if (f == turnOf.size() || (f > 0 && turnOf[f] != turnOf[f - 1])) {
                if (frames >= kMinHeldOutTurnFrames) {
                    ++counted;
                    won += sum > 0;
                }
                sum = 0;
                frames = 0;
            }
            if (f < turnOf.size()) {
                sum += double(own[Eigen::Index(f)]) - double(other[Eigen::Index(f)]);
                ++frames;
            }
        }
        return std::pair{won, counted};
    };
    for (int i = 0; i < clusters; ++i)
        for (int j = i + 1; j < clusters; ++j) {
            const auto [wi, ni] = claims(i, j);
            const auto [wj, nj] = claims(j, i);
            if (ni + nj == 0) continue;
            // Each cluster's own share, averaged: pooled, the turns of a large cluster
            // (whose model is trained on more) would carry a fragment's.
            const double share = ni == 0   ? double(wj) / nj
                                 : nj == 0 ? double(wi) / ni
                                           : 0.5 * (double(wi) / ni + double(wj) / nj);
            if (result.a < 0 || share < result.claimed) result = {i, j, share, ni + nj};
        }
    return result;
}

}  // namespace

// How far each frame's bands rise above their noise floors, averaged over the bands and
// over the frames within kRiseSmoothing.
std::vector<float> spectralRise(const BandMatrix& bands) {
    const Eigen::Index n = bands.cols();
    Eigen::Matrix<float, kSpeechBands, 1> noiseFloor;
    for (int b = 0; b < kSpeechBands; ++b) {
        const auto row = bands.row(b);
        noiseFloor[b] = percentile(std::vector<float>(row.begin(), row.end()), kNoiseFloorShare);
    }
    std::vector<float> sum(std::size_t(n + 1), 0.0f);
    for (Eigen::Index t = 0; t < n; ++t)
        sum[std::size_t(t + 1)] =
            sum[std::size_t(t)] + (bands.col(t) - noiseFloor).cwiseMax(0.0f).mean();
    std::vector<float> rise(static_cast<std::size_t>(n));
    for (Eigen::Index t = 0; t < n; ++t) {
        const Eigen::Index a = std::max<Eigen::Index>(0, t - kRiseSmoothing);
        const Eigen::Index b = std::min(n, t + kRiseSmoothing + 1);
        rise[std::size_t(t)] = (sum[std::size_t(b)] - sum[std::size_t(a)]) / float(b - a);
    }
    return rise;
}

std::vector<unsigned char> detectSpeech(const Features& features) {
    const std::vector<float>& energyDb = features.energyDb;
    std::vector<unsigned char> speech(energyDb.size(), 0);
    if (energyDb.empty() || features.bandDb.cols() != Eigen::Index(energyDb.size())) return speech;
    std::vector<float> audible;
    for (float e : energyDb)
        if (e > -99.0f) audible.push_back(e);
    if (audible.empty()) return speech;
    const float high = percentile(audible, 0.95);
    if (high < kSilentPeakDb) return speech;
    const float low = percentile(energyDb, 0.10);
    const float threshold = std::max({low + kNoiseMarginDb, high - kDynamicRangeDb, kSilentPeakDb});
    for (std::size_t t = 0; t < energyDb.size(); ++t) speech[t] = energyDb[t] > threshold;

    // Close short pauses, then drop short bursts and runs without a rise of the spectrum.
    auto runs = runsOf(speech);
    for (std::size_t i = 1; i < runs.size(); ++i)
        if (runs[i].first - runs[i - 1].second < kBridgeFrames)
            std::fill(speech.begin() + runs[i - 1].second, speech.begin() + runs[i].first, 1);
    const std::vector<float> rise = spectralRise(features.bandDb);
    for (auto [b, e] : runsOf(speech))
        if (e - b < kMinSpeechFrames || std::none_of(rise.begin() + b, rise.begin() + e,
                                                     [](float r) { return r > kSpeechRiseDb; }))
            std::fill(speech.begin() + b, speech.begin() + e, 0);
    return speech;
}

void normalizeCepstra(FeatureMatrix& cep, const std::vector<std::int64_t>& speechFrames) {
    Eigen::Matrix<double, kCepstra, 1> sum = Eigen::Matrix<double, kCepstra, 1>::Zero();
    Eigen::Matrix<double, kCepstra, 1> sq = sum;
    for (auto t : speechFrames) {
        const auto c = cep.col(t).cast<double>();
        sum += c;
        sq += c.cwiseAbs2();
    }
    const double n = double(speechFrames.size());
    const Eigen::Matrix<float, kCepstra, 1> mean = (sum / n).cast<float>();
    const Eigen::Matrix<float, kCepstra, 1> inv =
        ((sq / n - (sum / n).cwiseAbs2()).cwiseMax(1e-8).cwiseSqrt().cwiseInverse()).cast<float>();
    for (Eigen::Index t = 0; t < cep.cols(); ++t)
        cep.col(t) = (cep.col(t) - mean).cwiseProduct(inv);
}

std::vector<Window> embeddingWindows(const std::vector<unsigned char>& speech) {
    std::vector<Window> windows;
    for (auto [b, e] : runsOf(speech)) {
        const std::int64_t len = e - b;
        if (len < kMinWindowFrames) continue;
        if (len <= kWindowFrames) {
            windows.push_back({b, e});
            continue;
        }
        const std::int64_t count = (len - kWindowFrames + kWindowHop - 1) / kWindowHop + 1;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t s = std::min(b + i * kWindowHop, e - kWindowFrames);
            windows.push_back({s, s + kWindowFrames});
        }
    }
    return windows;
}

std::vector<Turn> diarizeFeatures(Features features, int speakerCount, const ProgressFn& progressFn,
                                  double from, const SpeakerSpace* space) {
    const ProgressRange progress(progressFn, from, 1.0);
    const std::vector<unsigned char> speech = detectSpeech(features);
    features.bandDb = BandMatrix();  // needed for the detection only
    std::vector<std::int64_t> speechFrames;
    for (std::size_t t = 0; t < speech.size(); ++t)
        if (speech[t]) speechFrames.push_back(std::int64_t(t));
    if (speechFrames.empty()) {
        progress(1.0);
        return {};
    }

    FeatureMatrix& cep = features.cepstra;
    normalizeCepstra(cep, speechFrames);
    progress(0.02);
    std::vector<unsigned char> loud(speech.size(), 0);
    {
        std::vector<float> energy;
        for (auto t : speechFrames) energy.push_back(features.energyDb[std::size_t(t)]);
        const float quiet = percentile(std::move(energy), kQuietShare);
        for (auto t : speechFrames)
            loud[std::size_t(t)] = features.energyDb[std::size_t(t)] >= quiet;
    }

    const std::vector<Window> windows = embeddingWindows(speech);
    const int maxCount = speakerCount > 0 ? speakerCount : kMaxEstimatedSpeakers;
    Eigen::MatrixXf emb;
    if (windows.size() >= 2)
        emb = space ? space->embed(cep, features.logPitch, windows)
                    : supervectorEmbeddings(cep, speechFrames, windows, kBackgroundComponents,
                                            kEmbeddingDimensions);
    progress(0.04);

    // One clustering and resegmentation from the k-means seed given.
    struct Attempt {
        std::vector<int> frameLabel;
        int clusters = 1;
        double score = -std::numeric_limits<double>::infinity();
    };
    auto attempt = [&](unsigned seed, const ProgressRange& progress) {
        std::vector<int> frameLabel(speech.size(), -1);
        int clusters = 1;
        double score = -std::numeric_limits<double>::infinity();
        if (windows.size() < 2) {
            for (auto t : speechFrames) frameLabel[std::size_t(t)] = 0;
        } else {
            // Cluster an evenly spaced subset; the rest joins the nearest centroid.
            const std::size_t step =
                (windows.size() + kMaxClusteredWindows - 1) / kMaxClusteredWindows;
            Eigen::MatrixXf subset(Eigen::Index((windows.size() + step - 1) / step), emb.cols());
            for (std::size_t i = 0, j = 0; i < windows.size(); i += step, ++j)
                subset.row(Eigen::Index(j)) = emb.row(Eigen::Index(i));
            // The learned space decides the count by its calibrated similarity; the
            // recording's own space over-clusters for the merging below to decide.
            const SpectralResult sc =
                space ? agglomerate(subset, space->between, space->threshold, speakerCount,
                                    kFragmentWindowShare, kWindowWeight, kMaxClusterWeight)
                      : spectralCluster(
                            subset,
                            std::min(std::max(kInitialClusters, speakerCount), int(subset.rows())),
                            maxCount, seed);
            clusters = std::max(1, sc.clusters);
            std::vector<int> windowLabel(windows.size());
            if (step == 1) {
                windowLabel = sc.labels;
            } else {
                Eigen::MatrixXf centres = Eigen::MatrixXf::Zero(clusters, emb.cols());
                for (Eigen::Index j = 0; j < subset.rows(); ++j)
                    centres.row(sc.labels[std::size_t(j)]) += subset.row(j);
                for (std::size_t w = 0; w < windows.size(); ++w) {
                    Eigen::Index c;
                    (centres.rowwise().normalized() * emb.row(Eigen::Index(w)).transpose())
                        .maxCoeff(&c);
                    windowLabel[w] = int(c);
                }
            }
            progress(0.1);
            // Each frame takes the label of the window whose centre is nearest.
            std::vector<std::int64_t> bestDistance(speech.size(),
                                                   std::numeric_limits<std::int64_t>::max());
            for (std::size_t w = 0; w < windows.size(); ++w) {
                const std::int64_t centre = (windows[w].begin + windows[w].end) / 2;
                for (std::int64_t t = windows[w].begin; t < windows[w].end; ++t) {
                    const std::int64_t d = std::abs(t - centre);
                    if (d < bestDistance[std::size_t(t)]) {
                        bestDistance[std::size_t(t)] = d;
                        frameLabel[std::size_t(t)] = windowLabel[w];
                    }
                }
            }
        }

        // Resegmentation: per-speaker models and a Viterbi pass; returns the count left.
        auto resegment = [&](std::vector<int>& labels, int count, const ProgressRange& step,
                             double& pathScore) {
            std::vector<SpeakerModel> models =
                trainModels(cep, features.logPitch, speechFrames, labels, count);
            step(0.3);
            if (models.size() < 2) return 1;
            const std::vector<int> path = viterbi(cep, features.logPitch, speechFrames, models,
                                                  step.sub(0.3, 1.0), pathScore);
            for (std::size_t i = 0; i < speechFrames.size(); ++i)
                labels[std::size_t(speechFrames[i])] = path[i];
            return int(models.size());
        };
        if (clusters > 1) clusters = resegment(frameLabel, clusters, progress.sub(0.1, 0.4), score);
        // From the over-complete clusters: merge down to the target count (or, with 0,
        // while the models cannot tell the closest pair apart), then resegment twice.
        auto refine = [&](int target, const ProgressRange& step) {
            Attempt r{frameLabel, clusters, score};
            if (r.clusters > 1)
                r.clusters = mergeSimilarClusters(cep, features.logPitch, speechFrames, loud,
                                                  r.frameLabel, r.clusters, target);
            for (int it = 1; it < kResegIterations && r.clusters > 1; ++it)
                r.clusters = resegment(r.frameLabel, r.clusters,
                                       step.sub(double(it - 1) / (kResegIterations - 1),
                                                double(it) / (kResegIterations - 1)),
                                       r.score);
            if (r.clusters <= 1) {
                r.clusters = 1;
                for (auto t : speechFrames) r.frameLabel[std::size_t(t)] = 0;
            }
            return r;
        };
        Attempt result;
        if (space) {
            // The clusters are the speakers; the passes only refine their turns.
            result = refine(clusters, progress.sub(0.4, 1.0));
        } else if (speakerCount > 0 || clusters <= 1) {
            result = refine(speakerCount, progress.sub(0.4, 1.0));
        } else {
            // The merge threshold gives a first count, which the resegmented partition
            // then checks: while its two least separable clusters are not clearly two
            // speakers, one fewer is tried. When the threshold leaves one speaker, two
            // are tried and kept if they are clearly separated (voices whose models lie
            // close together frame by frame can still differ turn by turn). More than
            // that is not sought upwards: splitting one speaker's turns by likelihood
            // makes the held-out turns follow the split, so a count above the
            // threshold's would too often pass.
            double at = 0.4;
            auto next = [&]() {
                const double begin = at;
                at += (1.0 - at) / 2;
                return progress.sub(begin, at);
            };
            // 1: clearly separated, -1: clearly not, 0: too few turns to tell.
            auto verdict = [&](const Attempt& r) {
                const Separation sep = leastSeparable(cep, speechFrames, r.frameLabel, r.clusters);
                if (sep.heldOutTurns < kMinCheckedTurns) return 0;
                return sep.claimed >= kSeparatedShare ? 1 : -1;
            };
            result = refine(0, next());
            if (result.clusters > 1) {
                while (result.clusters > 1 && verdict(result) < 0)
                    result = refine(result.clusters - 1, next());
            } else if (clusters > 1) {
                Attempt two = refine(2, next());
                if (two.clusters == 2 && verdict(two) > 0) result = std::move(two);
            }
        }
        progress(1.0);
        return result;
    };

    // Short recordings give k-means few points and many poor local optima: there the
    // partition is sought from several seeds and the best fitting one is kept (with
    // automatic counting, the best among the count most attempts agree on).
    const double speechSeconds = double(speechFrames.size()) * kFrameSeconds;
    const int attempts = space                                     ? 1
                         : speechSeconds < kVeryShortSpeechSeconds ? kVeryShortAttempts
                         : speechSeconds < kShortSpeechSeconds     ? kShortAttempts
                                                                   : 1;
    std::vector<Attempt> results;
    for (int a = 0; a < attempts; ++a)
        results.push_back(
            attempt(12345u + unsigned(a) * 7919u,
                    progress.sub(0.04 + 0.96 * a / attempts, 0.04 + 0.96 * (a + 1) / attempts)));
    std::map<int, int> votes;
    for (const auto& r : results) ++votes[r.clusters];
    int agreed = results.front().clusters;
    for (auto [count, n] : votes)
        if (n > votes[agreed]) agreed = count;
    const Attempt* chosen = nullptr;
    for (const auto& r : results)
        if (r.clusters == agreed && (!chosen || r.score > chosen->score)) chosen = &r;
    const std::vector<int>& frameLabel = chosen->frameLabel;

    // Turns: runs of one label over contiguous speech frames, numbered by appearance.
    std::vector<Turn> turns;
    std::map<int, int> number;
    for (std::size_t i = 0; i < speechFrames.size();) {
        std::size_t j = i + 1;
        const int label = frameLabel[std::size_t(speechFrames[i])];
        while (j < speechFrames.size() && speechFrames[j] == speechFrames[j - 1] + 1 &&
               frameLabel[std::size_t(speechFrames[j])] == label)
            ++j;
        const auto [it, inserted] = number.try_emplace(label, int(number.size()));
        // A run that ends the speech region also covers the tail of its last frame.
        const bool regionEnd =
            j == speechFrames.size() || speechFrames[j] != speechFrames[j - 1] + 1;
        const double tail = regionEnd ? double(kFrameLength - kFrameShift) / kSampleRate : 0.0;
        turns.push_back(
            {double(speechFrames[i]) * kFrameSeconds,
             std::min(features.seconds, double(speechFrames[j - 1] + 1) * kFrameSeconds + tail),
             it->second});
        i = j;
    }
    progress(1.0);
    return turns;
}

Features readFeatures(const std::string& wavPath, const ProgressFn& progress, double share) {
    WavReader reader(wavPath);
    const std::uint64_t total = reader.sampleCount();
    MfccExtractor extractor(total);
    std::vector<float> block(kSampleRate * 4);
    std::uint64_t done = 0;
    if (progress) progress(0.0);
    while (const std::size_t got = reader.read(block)) {
        extractor.push(std::span<const float>(block.data(), got));
        done += got;
        if (progress) progress(share * double(done) / double(std::max<std::uint64_t>(total, 1)));
    }
    return extractor.finish();
}

std::vector<Turn> diarizeFile(const std::string& wavPath, int speakerCount,
                              const ProgressFn& progress, const SpeakerSpace* space) {
    constexpr double kReadShare = 0.5;
    return diarizeFeatures(readFeatures(wavPath, progress, kReadShare), speakerCount, progress,
                           kReadShare, space);
}

}  // namespace kotovane::diarize
