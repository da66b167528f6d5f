// The learned speaker space: its parameter file, and clustering on its likelihood
// ratios with embeddings drawn from the model the ratio assumes, whose speakers are
// known.
#include <gtest/gtest.h>

#include "diarize/Clustering.h"
#include "diarize/SpeakerSpace.h"
#include "diarize/WavReader.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kotovane::diarize::agglomerate;
using kotovane::diarize::DiagonalGmm;
using kotovane::diarize::DiarizeError;
using kotovane::diarize::FeatureMatrix;
using kotovane::diarize::kCepstra;
using kotovane::diarize::kPitchDimensions;
using kotovane::diarize::kSpaceRows;
using kotovane::diarize::SpeakerSpace;
using kotovane::diarize::Window;

// Each test gets an empty folder of its own, made before it and removed with all its files after
// it, so no test reads what another left behind.
class SpeakerSpaceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart; with a shared name,
        // one's TearDown would delete the files another is still reading.
        dir_ = fs::temp_directory_path() / ("kotovane-space-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A small space of random parameters: 4 components, 3 dimensions.
    static SpeakerSpace randomSpace() {
        std::mt19937 rng(3);
        // No draw falls below 0.5, so single draws suit the parameters that must be positive, and
        // the difference of two draws, between -1 and 1, those that take either sign.
        std::uniform_real_distribution<float> u(0.5f, 1.5f);
        // The copy into a MatrixXf draws each number once, here. The bare expression would draw
        // when it is read, and draw afresh at each reading.
        auto random = [&](Eigen::Index r, Eigen::Index c) {
            return Eigen::MatrixXf(Eigen::MatrixXf::NullaryExpr(r, c, [&] { return u(rng); }));
        };
        SpeakerSpace s;
        Eigen::VectorXf weights = random(4, 1);
        // Dividing by their sum makes the four weights add up to 1.
        s.background = DiagonalGmm::fromParameters(random(kSpaceRows, 4) - random(kSpaceRows, 4),
                                                   random(kSpaceRows, 4), weights / weights.sum());
        // One block of kSpaceRows for each of the 4 components, then the pitch dimensions. The
        // centre's length and the projection's columns must both equal this.
        const Eigen::Index super = 4 * kSpaceRows + kPitchDimensions;
        s.centre = random(super, 1) * 0.1f;
        // Three rows make the embeddings three-dimensional, so between needs three entries as
        // well.
        s.projection = random(3, super) - random(3, super);
        s.between = random(3, 1);
        s.threshold = -2.5f;
        return s;
    }

    fs::path dir_;
};

TEST_F(SpeakerSpaceFile, ReadsBackWhatWasWrittenAndRefusesDamage) {
    const SpeakerSpace space = randomSpace();
    const fs::path path = dir_ / "speakers.space";
    space.save(path.string());
    const SpeakerSpace back = SpeakerSpace::load(path.string());
    // Exact equality is meant: a float written as its bytes comes back unchanged.
    EXPECT_EQ(back.threshold, space.threshold);
    // The same embeddings of the same frames.
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 1.0f);
    FeatureMatrix cepstra(kCepstra, 400);
    for (Eigen::Index i = 0; i < cepstra.size(); ++i) cepstra.data()[i] = n(rng);
    std::vector<float> pitch(400, 0.0f);
    // Even frames get a pitch rising from 4.8 to 5.198 and odd frames keep 0, so both kinds of
    // frame occur in each window.
    for (std::size_t t = 0; t < pitch.size(); t += 2) pitch[t] = 4.8f + 0.001f * float(t);
    // The first two windows share frames 75 to 149, frames 225 to 299 lie in none, and the last
    // window ends with the recording.
    const std::vector<Window> windows = {{0, 150}, {75, 225}, {300, 400}};
    const Eigen::MatrixXf a = space.embed(cepstra, pitch, windows),
                          b = back.embed(cepstra, pitch, windows);
    ASSERT_EQ(a.rows(), 3);
    EXPECT_TRUE(a.isApprox(b, 1e-6f)) << a << "\n" << b;

    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterator takes every byte as it is, where formatted reading would skip
    // those that look like white space.
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    const float nan = std::nanf("");
    const std::string nanBytes(reinterpret_cast<const char*>(&nan), 4);
    const float zero = 0.0f;
    // All four bytes are zero, so they serve both as a count of zero and as a weight of zero.
    const std::string zeroBytes(reinterpret_cast<const char*>(&zero), 4);
    // 28 bytes in all: the zero weight is written right after them, while the zero count goes into
    // bytes 16 to 19, inside them.
    const std::size_t header = 8 + 16 + 4;
    // Each case damages one thing in a good file. The replacements put four bytes in place of
    // four, so the length stays right and cannot be the reason for the refusal.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"another file's start", "RIFF" + good.substr(4)},
        {"header cut short", good.substr(0, 20)},
        {"data cut short", good.substr(0, good.size() - 4)},
        {"a byte past the end", good + "x"},
        {"a dimension count of zero", good.substr(0, 16) + zeroBytes + good.substr(20)},
        {"a weight of zero", good.substr(0, header) + zeroBytes + good.substr(header + 4)},
        {"not a number in the projection",
         good.substr(0, good.size() - 20) + nanBytes + good.substr(good.size() - 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path damaged = dir_ / "damaged.space";
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before load opens it.
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << c.bytes;
        // EXPECT_THROW would not show the message, which must name the file. ADD_FAILURE lets the
        // remaining cases run after one that loads.
        try {
            SpeakerSpace::load(damaged.string());
            ADD_FAILURE() << "loaded";
        } catch (const DiarizeError& e) {
            EXPECT_NE(std::string(e.what()).find(damaged.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(SpeakerSpace::load((dir_ / "absent.space").string()), DiarizeError);
}

// Embeddings as the scoring model has them: each speaker a point drawn around zero with
// the between variances, each window that point plus unit noise. Windows are listed
// speaker by speaker in the order given by counts.
std::pair<Eigen::MatrixXf, std::vector<int>> drawn(const Eigen::VectorXf& between,
                                                   const std::vector<int>& counts, unsigned seed) {
    // The seed repeats the draws with one standard library; another may turn the same generator
    // into different normal values.
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    int total = 0;
    for (int c : counts) total += c;
    Eigen::MatrixXf rows(total, between.size());
    std::vector<int> who;
    int r = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        Eigen::VectorXf point(between.size());
        // between holds variances, so the unit draw is scaled by the square root: a variance of 4
        // gives a deviation of 2.
        for (Eigen::Index d = 0; d < point.size(); ++d) point[d] = std::sqrt(between[d]) * n(rng);
        // r runs on across speakers: with counts {30, 30} the second speaker fills rows 30 to 59,
        // and who stays in step with the rows.
        for (int i = 0; i < counts[s]; ++i, ++r) {
            for (Eigen::Index d = 0; d < point.size(); ++d) rows(r, d) = point[d] + n(rng);
            who.push_back(int(s));
        }
    }
    return {rows, who};
}

TEST(SpeakerLikelihoodClustering, FindsTheDrawnSpeakers) {
    // Between variances falling from 6 to 0.2 over 48 dimensions, as the learned space's
    // do.
    Eigen::VectorXf between(48);
    // These variances add up to about 83. Two windows of one speaker therefore lie at an expected
    // squared distance of 96 (2 x 48), and windows of two speakers at about 262 (96 + 2 x 83).
    for (int d = 0; d < 48; ++d) between[d] = 6.0f * std::pow(0.93f, float(d));
    struct Case {
        const char* name;
        std::vector<int> counts;  // windows per speaker
        int given;                // 0: auto
        int expected;
    };
    const Case cases[] = {
        {"one speaker", {40}, 0, 1},
        {"one speaker, many windows", {600}, 0, 1},
        {"two speakers", {30, 30}, 0, 2},
        {"six speakers", {20, 25, 30, 15, 40, 20}, 0, 6},
        {"one speaker much longer than the other", {200, 15}, 0, 2},
        {"a count given", {30, 30, 30}, 3, 3},
        {"a count given below the truth", {30, 30, 30}, 2, 2},
        // Two rows are too few for a speaker: they join the others.
        {"a fragment of two rows", {50, 2}, 0, 1},
        {"a fragment beside a given count", {40, 40, 2}, 2, 2},
    };
    for (const auto& c : cases) {
        // Three draws of each case, so that a pass does not hang on one lucky set of points.
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            const auto [rows, who] = drawn(between, c.counts, seed);
            // Only the rows and the given count change from case to case; the other settings are
            // the same for all, so no case is tuned by itself.
            const auto result = agglomerate(rows, between, -4.0f, c.given, 0.05, 1.0f, 1e9f);
            EXPECT_EQ(result.clusters, c.expected);
            // Where the count is right, each speaker has a cluster of its own holding
            // nearly all of its rows (a single row can lie nearer another speaker).
            if (result.clusters != int(c.counts.size())) continue;
            // Cases that expect fewer clusters than drawn speakers, such as {50, 2} with 1, end
            // before this point, since their speakers must share.
            std::map<int, std::map<int, int>> rowsIn;  // speaker -> cluster -> rows
            for (std::size_t i = 0; i < who.size(); ++i) ++rowsIn[who[i]][result.labels[i]];
            std::set<int> taken;
            for (const auto& [speaker, clusters] : rowsIn) {
                // A speaker is in the map only once a row of it was counted, so clusters is not
                // empty here. On a tie the lowest label stays.
                auto most = clusters.begin();
                for (auto it = clusters.begin(); it != clusters.end(); ++it)
                    if (it->second > most->second) most = it;
                // For 30 rows at least 27 must lie together, for 15 at least 14.
                EXPECT_GE(most->second, 0.9 * c.counts[std::size_t(speaker)])
                    << "speaker " << speaker;
                // insert reports false for a cluster another speaker already took. This catches
                // two speakers merged while a third is split, which leaves the count right.
                EXPECT_TRUE(taken.insert(most->first).second) << "speaker " << speaker;
            }
        }
    }
}

}  // namespace
