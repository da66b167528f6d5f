// kotovane-train-speakers: builds and checks the learned speaker space.
//
//   kotovane-train-speakers train LIST OUT [COMPONENTS DIMENSIONS [SHRINKAGE]]
//   kotovane-train-speakers trials SPACE LIST
//   kotovane-train-speakers speech LIST
//
// LIST has one recording a line: WAV, RTTM reference and kind, tab-separated. train fits
// the background mixture and the projection on the windows of the "train" recordings
// (labelled by the reader speaking in at least 80 % of the window), then, on the
// "calibrate" recordings, whose readers the projection never saw, re-estimates the
// scoring model and calibrates the likelihood ratio at which merging stops: the middle
// of the widest range of ratios that give the true count on most of them. trials prints the
// equal error rate of same-reader against different-reader trials between the reference
// turns of the listed recordings. speech scores the speech detection against the references
// frame by frame: missed speech and false alarm per kind of recording, leaving out the frames
// within 0.25 s of a reference boundary as the diarization scoring does. Deterministic; a
// development tool, not installed.
#include "diarize/Clustering.h"
#include "diarize/Diarizer.h"
#include "diarize/SpeakerSpace.h"
#include "diarize/WavReader.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kotovane::diarize;

// Share of the mean within-reader variance added to every direction of it.
constexpr double kShrinkage = 1.0;

struct Listed {
    std::string wav, rttm, kind;
};

struct Segment {
    double start, end;
    std::string speaker;
};

// A recording as the engine sees it, with the reader and reference turn of each window
// (-1 where no reader has 80 % of it).
struct Recording {
    FeatureMatrix cepstra;
    std::vector<float> logPitch;
    std::vector<Window> windows;
    std::vector<int> reader;  // index into the global reader names
    std::vector<int> turn;    // index of the reference segment
    int speakers = 0;
};

std::vector<Listed> readList(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw DiarizeError("cannot read the list " + path);
    std::vector<Listed> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Listed l;
        if (std::getline(fields, l.wav, '\t') && std::getline(fields, l.rttm, '\t') &&
            std::getline(fields, l.kind, '\t'))
            out.push_back(l);
    }
    return out;
}

std::vector<Segment> readRttm(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw DiarizeError("cannot read the reference " + path);
    std::vector<Segment> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string type, file, channel, na1, na2, speaker;
        double start = 0, duration = 0;
        if (f >> type >> file >> channel >> start >> duration >> na1 >> na2 >> speaker &&
            type == "SPEAKER")
            out.push_back({start, start + duration, speaker});
    }
    return out;
}

Recording load(const Listed& l, std::map<std::string, int>& readers) {
    Features features = readFeatures(l.wav, nullptr, 1.0);
    const std::vector<unsigned char> speech = detectSpeech(features);
    std::vector<std::int64_t> speechFrames;
    for (std::size_t t = 0; t < speech.size(); ++t)
        if (speech[t]) speechFrames.push_back(std::int64_t(t));
    Recording r;
    if (speechFrames.empty()) return r;
    normalizeCepstra(features.cepstra, speechFrames);
    const std::vector<Segment> segments = readRttm(l.rttm);
    std::set<std::string> names;
    std::vector<int> frameSegment(speech.size(), -1);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        names.insert(segments[s].speaker);
        readers.try_emplace(segments[s].speaker, int(readers.size()));
        const auto b = std::int64_t(segments[s].start / kFrameSeconds);
        const auto e = std::min(std::int64_t(segments[s].end / kFrameSeconds),
                                std::int64_t(frameSegment.size()));
        for (auto t = std::max<std::int64_t>(b, 0); t < e; ++t)
            frameSegment[std::size_t(t)] = int(s);
    }
    r.speakers = int(names.size());
    for (const Window& w : embeddingWindows(speech)) {
        std::map<int, int> cover;
        for (auto t = w.begin; t < w.end; ++t)
            if (const int s = frameSegment[std::size_t(t)]; s >= 0) ++cover[s];
        int turn = -1, most = 0;
        for (auto [s, c] : cover)
            if (c > most) most = c, turn = s;
        r.windows.push_back(w);
        const bool clear = turn >= 0 && most >= 0.8 * double(w.end - w.begin);
        r.turn.push_back(clear ? turn : -1);
        r.reader.push_back(clear ? readers.at(segments[std::size_t(turn)].speaker) : -1);
    }
    r.cepstra = std::move(features.cepstra);
    r.logPitch = std::move(features.logPitch);
    return r;
}

// The count the stopping similarity gives, as the engine clusters.
int countAt(const SpeakerSpace& space, const Eigen::MatrixXf& emb, float threshold) {
    return agglomerate(emb, space.between, threshold, 0, kFragmentWindowShare, kWindowWeight,
                       kMaxClusterWeight)
        .clusters;
}

SpeakerSpace train(const std::vector<Recording>& training, int components, int dimensions,
                   double shrinkage) {
    // Background mixture on an even sample of the speech windows' frames.
    std::size_t frames = 0;
    for (const auto& r : training)
        for (const auto& w : r.windows) frames += std::size_t(w.end - w.begin);
    constexpr std::size_t kBackgroundFrames = 300000;
    const std::size_t stride = std::max<std::size_t>(1, frames / kBackgroundFrames);
    std::vector<Eigen::VectorXf> picked;
    std::size_t k = 0;
    for (const auto& r : training)
        for (const auto& w : r.windows) {
            const Eigen::MatrixXf f = SpeakerSpace::windowFrames(r.cepstra, w);
            for (Eigen::Index t = 0; t < f.cols(); t += 2)
                if (k++ % stride == 0) picked.push_back(f.col(t));
        }
    Eigen::MatrixXf sample(kSpaceRows, Eigen::Index(picked.size()));
    for (std::size_t i = 0; i < picked.size(); ++i) sample.col(Eigen::Index(i)) = picked[i];
    std::fprintf(stderr, "background: %zu frames, %d components\n", picked.size(), components);
    SpeakerSpace space;
    space.background = DiagonalGmm::train(sample, components, 12);

    // Scatter of the labelled windows' supervectors within and between readers.
    const Eigen::Index d =
        Eigen::Index(space.background.components()) * kSpaceRows + kPitchDimensions;
    Eigen::MatrixXd total = Eigen::MatrixXd::Zero(d, d);
    Eigen::VectorXd sum = Eigen::VectorXd::Zero(d);
    std::map<int, std::pair<Eigen::VectorXd, double>> classes;
    double n = 0;
    for (const auto& r : training) {
        Eigen::MatrixXf super(Eigen::Index(r.windows.size()), d);
        for (std::size_t w = 0; w < r.windows.size(); ++w)
            super.row(Eigen::Index(w)) = space.supervector(r.cepstra, r.logPitch, r.windows[w]);
        std::vector<Eigen::Index> rows;
        for (Eigen::Index w = 0; w < super.rows(); ++w) {
            const int reader = r.reader[std::size_t(w)];
            if (reader < 0) continue;
            rows.push_back(w);
            const Eigen::VectorXd x = super.row(w).transpose().cast<double>();
            sum += x;
            auto [it, fresh] = classes.try_emplace(reader, Eigen::VectorXd::Zero(d), 0.0);
            it->second.first += x;
            it->second.second += 1;
            n += 1;
        }
        Eigen::MatrixXd x(Eigen::Index(rows.size()), d);
        for (std::size_t i = 0; i < rows.size(); ++i)
            x.row(Eigen::Index(i)) = super.row(rows[i]).cast<double>();
        total.noalias() += x.transpose() * x;
    }
    const Eigen::VectorXd mean = sum / n;
    Eigen::MatrixXd between = Eigen::MatrixXd::Zero(d, d);
    for (const auto& [reader, c] : classes) {
        const Eigen::VectorXd m = c.first / c.second;
        between += c.second * (m - mean) * (m - mean).transpose();
    }
    Eigen::MatrixXd within = total - n * mean * mean.transpose() - between;
    within /= n;
    between /= n;
    // Shrinkage towards the mean variance: with about a hundred readers for thousands of
    // dimensions the scatter's small directions are noise.
    within.diagonal().array() += shrinkage * within.trace() / double(d);
    std::fprintf(stderr, "projection: %.0f windows of %zu readers, %ld dimensions\n", n,
                 classes.size(), long(d));
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(between, within);
    const int keep = std::min<int>(dimensions, int(classes.size()) - 1);
    // Eigenvectors come normalised so that the within-reader scatter is the identity.
    space.projection = solver.eigenvectors().rightCols(keep).transpose().cast<float>();
    space.between = solver.eigenvalues().tail(keep).cast<float>();
    space.centre = mean.cast<float>();
    return space;
}

// Re-estimates the scoring model on readers the projection never saw: there the
// variation within a reader is larger than on the readers it was fitted to, and more so
// in some directions than in others. Each direction is scaled so that these readers'
// within-reader variance is one, and its between-reader variance taken from them. Only
// the variances per direction are estimated (the calibration readers are a few dozen):
// turning the projection to fit them as well was found to follow those readers rather
// than readers in general.
void refit(SpeakerSpace& space, const std::vector<Recording>& recordings) {
    const Eigen::Index d = space.projection.rows();
    Eigen::VectorXd sum = Eigen::VectorXd::Zero(d), square = sum;
    std::map<int, std::pair<Eigen::VectorXd, double>> classes;
    double n = 0;
    for (const auto& r : recordings) {
        if (r.windows.size() < 2) continue;
        const Eigen::MatrixXd emb = space.embed(r.cepstra, r.logPitch, r.windows).cast<double>();
        for (Eigen::Index w = 0; w < emb.rows(); ++w) {
            const int reader = r.reader[std::size_t(w)];
            if (reader < 0) continue;
            const Eigen::VectorXd x = emb.row(w).transpose();
            sum += x;
            square += x.cwiseAbs2();
            auto [it, fresh] = classes.try_emplace(reader, Eigen::VectorXd::Zero(d), 0.0);
            it->second.first += x;
            it->second.second += 1;
            n += 1;
        }
    }
    const Eigen::VectorXd mean = sum / n;
    Eigen::VectorXd between = Eigen::VectorXd::Zero(d);
    for (const auto& [reader, c] : classes)
        between += c.second * (c.first / c.second - mean).cwiseAbs2();
    between /= n;
    const Eigen::VectorXd within = square / n - mean.cwiseAbs2() - between;
    space.projection =
        (within.cwiseSqrt().cwiseInverse().cast<float>().asDiagonal() * space.projection).eval();
    space.between = between.cwiseQuotient(within).cwiseMax(1e-3).cast<float>();
    std::fprintf(stderr, "refit: %.0f windows of %zu readers; between variances %.3f to %.3f\n", n,
                 classes.size(), double(space.between.minCoeff()),
                 double(space.between.maxCoeff()));
}

// The stopping ratio that gives the true count on most of the recordings: the middle of
// the widest range of ratios that do.
float calibrate(const SpeakerSpace& space, const std::vector<Recording>& recordings) {
    std::vector<Eigen::MatrixXf> embeddings;
    for (const auto& r : recordings)
        embeddings.push_back(r.windows.size() >= 2 ? space.embed(r.cepstra, r.logPitch, r.windows)
                                                   : Eigen::MatrixXf());
    std::vector<std::pair<float, int>> exact;
    for (int step = -40; step <= 40; ++step) {
        const float threshold = float(step) / 2.0f;
        int hits = 0;
        for (std::size_t i = 0; i < recordings.size(); ++i)
            hits += (embeddings[i].rows() >= 2 ? countAt(space, embeddings[i], threshold) : 1) ==
                    recordings[i].speakers;
        exact.emplace_back(threshold, hits);
    }
    int best = 0;
    for (auto [t, h] : exact) best = std::max(best, h);
    // The middle of the widest run of thresholds with the best count.
    std::size_t runStart = 0, bestStart = 0, bestLength = 0;
    for (std::size_t i = 0; i <= exact.size(); ++i) {
        if (i < exact.size() && exact[i].second == best) {
            if (i == 0 || exact[i - 1].second != best) runStart = i;
            if (i - runStart + 1 > bestLength) bestLength = i - runStart + 1, bestStart = runStart;
        }
    }
    const float chosen = exact[bestStart + (bestLength - 1) / 2].first;
    for (auto [t, h] : exact)
        if (int(std::lround(t * 2)) % 4 == 0)
            std::fprintf(stderr, "calibration: threshold %.2f count exact %d of %zu\n", double(t),
                         h, recordings.size());
    for (std::size_t i = 0; i < recordings.size(); ++i)
        std::fprintf(stderr, "calibration: recording %zu: %d speakers, %d found\n", i,
                     recordings[i].speakers,
                     embeddings[i].rows() >= 2 ? countAt(space, embeddings[i], chosen) : 1);
    std::printf("threshold %.2f (count exact on %d of %zu calibration recordings)\n",
                double(chosen), best, recordings.size());
    return chosen;
}

double equalErrorRate(std::vector<std::pair<float, bool>> trials) {
    std::sort(trials.begin(), trials.end());
    double same = 0, different = 0;
    for (auto [s, t] : trials) (t ? same : different) += 1;
    // Sweep the threshold upwards: misses rise, false accepts fall.
    double missed = 0, accepted = different;
    for (auto [s, t] : trials) {
        if (t)
            missed += 1;
        else
            accepted -= 1;
        if (missed / same >= accepted / different)
            return 0.5 * (missed / same + accepted / different);
    }
    return 0.5;
}

void trials(const SpeakerSpace& space, const std::vector<Recording>& recordings) {
    // One embedding per reference turn: the mean of its windows and their number.
    std::vector<Eigen::VectorXf> turns;
    std::vector<float> weight;
    std::vector<int> reader;
    for (const auto& r : recordings) {
        if (r.windows.size() < 2) continue;
        const Eigen::MatrixXf emb = space.embed(r.cepstra, r.logPitch, r.windows);
        struct Sum {
            Eigen::VectorXf sum;
            int reader = -1, count = 0;
        };
        std::map<int, Sum> byTurn;
        for (std::size_t w = 0; w < r.windows.size(); ++w) {
            if (r.turn[w] < 0) continue;
            auto [it, fresh] =
                byTurn.try_emplace(r.turn[w], Sum{Eigen::VectorXf::Zero(emb.cols()), r.reader[w]});
            it->second.sum += emb.row(Eigen::Index(w)).transpose();
            ++it->second.count;
        }
        for (auto& [t, v] : byTurn) {
            turns.push_back(v.sum / float(v.count));
            weight.push_back(std::min(kMaxClusterWeight, kWindowWeight * float(v.count)));
            reader.push_back(v.reader);
        }
    }
    std::vector<std::pair<float, bool>> all;
    for (std::size_t i = 0; i < turns.size(); ++i)
        for (std::size_t j = i + 1; j < turns.size(); ++j)
            all.emplace_back(sameSpeakerScore(space.between.array(), turns[i].array(), weight[i],
                                              turns[j].array(), weight[j]),
                             reader[i] == reader[j]);
    std::printf("turns %zu, trials %zu, equal error rate %.2f %%\n", turns.size(), all.size(),
                100.0 * equalErrorRate(all));
}

// Speech frames of a recording by its reference, and the frames scored (those further than
// the collar from every boundary of the reference).
void referenceSpeech(const std::vector<Segment>& segments, std::size_t frames,
                     std::vector<unsigned char>& speech, std::vector<unsigned char>& scored) {
    constexpr auto kCollarFrames = std::int64_t(0.25 / kFrameSeconds);
    speech.assign(frames, 0);
    scored.assign(frames, 1);
    const auto n = std::int64_t(frames);
    auto at = [&](double seconds) {
        return std::clamp(std::int64_t(std::llround(seconds / kFrameSeconds)), std::int64_t(0), n);
    };
    for (const Segment& s : segments)
        std::fill(speech.begin() + at(s.start), speech.begin() + at(s.end), 1);
    for (const Segment& s : segments)
        for (const std::int64_t edge : {at(s.start), at(s.end)})
            std::fill(scored.begin() + std::max(edge - kCollarFrames, std::int64_t(0)),
                      scored.begin() + std::min(edge + kCollarFrames, n), 0);
}

void scoreSpeech(const std::vector<Listed>& list) {
    struct Tally {
        double speech = 0, missed = 0, other = 0, falseAlarm = 0;
    };
    std::map<std::string, Tally> byKind;
    for (const Listed& l : list) {
        const Features features = readFeatures(l.wav, nullptr, 1.0);
        const std::vector<unsigned char> found = detectSpeech(features);
        std::vector<unsigned char> truth, scored;
        referenceSpeech(readRttm(l.rttm), found.size(), truth, scored);
        const bool noisy = l.wav.find("_noisy") != std::string::npos;
        for (const std::string& kind :
             {l.kind + (noisy ? " noisy" : " clean"), std::string("all")}) {
            Tally& t = byKind[kind];
            for (std::size_t f = 0; f < found.size(); ++f) {
                if (!scored[f]) continue;
                if (truth[f]) {
                    ++t.speech;
                    t.missed += !found[f];
                } else {
                    ++t.other;
                    t.falseAlarm += found[f];
                }
            }
        }
    }
    for (const auto& [kind, t] : byKind)
        std::printf("%-24s speech %8.1f s, missed %6.2f %%; other %8.1f s, false alarm %6.2f %%\n",
                    kind.c_str(), t.speech * kFrameSeconds,
                    100.0 * t.missed / std::max(t.speech, 1.0), t.other * kFrameSeconds,
                    100.0 * t.falseAlarm / std::max(t.other, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "train" && argc >= 4 && argc <= 7 && argc != 5) {
            const int components = argc >= 6 ? std::atoi(argv[4]) : 64;
            const int dimensions = argc >= 6 ? std::atoi(argv[5]) : 48;
            const double shrinkage = argc == 7 ? std::atof(argv[6]) : kShrinkage;
            std::map<std::string, int> readers;
            std::vector<Recording> training, groupA, groupB;
            for (const Listed& l : readList(argv[2]))
                (l.kind == "train"         ? training
                 : l.kind == "calibrate-a" ? groupA
                                           : groupB)
                    .push_back(load(l, readers));
            SpeakerSpace space = train(training, components, dimensions, shrinkage);
            // The scoring refitted on one group is calibrated on the other, whose readers
            // it has not seen either, and the other way round; the space ships refitted on
            // both with the mean of the two ratios.
            std::printf("fitted on a, calibrated on b: ");
            SpeakerSpace fold = space;
            refit(fold, groupA);
            const float ab = calibrate(fold, groupB);
            std::printf("fitted on b, calibrated on a: ");
            fold = space;
            refit(fold, groupB);
            const float ba = calibrate(fold, groupA);
            std::vector<Recording> both = std::move(groupA);
            both.insert(both.end(), std::make_move_iterator(groupB.begin()),
                        std::make_move_iterator(groupB.end()));
            refit(space, both);
            space.threshold = 0.5f * (ab + ba);
            std::printf("shipped: fitted on both, threshold %.2f\n", double(space.threshold));
            space.save(argv[3]);
            return 0;
        }
        if (mode == "trials" && argc == 4) {
            const SpeakerSpace space = SpeakerSpace::load(argv[2]);
            std::map<std::string, int> readers;
            std::vector<Recording> recordings;
            for (const Listed& l : readList(argv[3])) recordings.push_back(load(l, readers));
            trials(space, recordings);
            return 0;
        }
        if (mode == "speech" && argc == 3) {
            scoreSpeech(readList(argv[2]));
            return 0;
        }
        std::fprintf(stderr,
                     "usage: kotovane-train-speakers train LIST OUT [COMPONENTS DIMENSIONS "
                     "[SHRINKAGE]]\n"
                     "       kotovane-train-speakers trials SPACE LIST\n"
                     "       kotovane-train-speakers speech LIST\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kotovane-train-speakers: %s\n", e.what());
        return 1;
    }
}
