/*
 * Maps windows of speech into a learned space and stores that space on disk. embed() takes a
 * supervector per window, built from windowFrames() and the pitch track, subtracts the centre and
 * applies the projection. save() and load() must agree on the order of the arrays, and load()
 * checks sizes and values before it builds the background model. The model, centre and projection
 * belong together, since the projection has one column for each supervector value.
 */
#include "diarize/SpeakerSpace.h"

#include "diarize/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kotovane::diarize {
namespace {

// File layout, little-endian: the magic, four 32-bit counts (rows, components,
// dimensions, 0), the threshold, then float32 arrays: weights, means and variances
// (rows x components, column by column), the centre, the projection (column by column)
// and the between-reader variances. Centre and projection cover rows x components
// supervector values and the kPitchDimensions after them.
constexpr char kMagic[8] = {'K', 'V', 'S', 'P', 'A', 'C', 'E', '1'};
// Upper limits on the counts in a file header, checked before any array is allocated from them.
constexpr std::uint32_t kMaxComponents = 1024;
constexpr std::uint32_t kMaxDimensions = 512;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// ok stays false after the first failure and later calls write nothing, so the caller tests it
// once at the end.
void writeFloats(std::FILE* f, const float* data, Eigen::Index n, bool& ok) {
    ok = ok && std::fwrite(data, sizeof(float), std::size_t(n), f) == std::size_t(n);
}

// m must already have its final size, which decides how much is read. A short read and an infinite
// or NaN value are both refused.
template <typename M>
bool readFloats(std::FILE* f, M& m) {
    return std::fread(m.data(), sizeof(float), std::size_t(m.size()), f) == std::size_t(m.size()) &&
           m.allFinite();
}

}  // namespace

// Stacks the cepstra from row kSpaceFirstRow on above their slopes over time. Neighbours are taken
// from the recording, not the window, so slopes at a window's edge use up to two frames outside
// it.
Eigen::MatrixXf SpeakerSpace::windowFrames(const FeatureMatrix& cepstra, const Window& window) {
    constexpr int statics = kCepstra - kSpaceFirstRow;
    const Eigen::Index len = window.end - window.begin, last = cepstra.cols() - 1;
    Eigen::MatrixXf out(kSpaceRows, len);
    auto at = [&](Eigen::Index t) {
        // Past either end of the recording the outermost frame is repeated.
        return cepstra.col(std::clamp<Eigen::Index>(t, 0, last)).segment(kSpaceFirstRow, statics);
    };
    for (Eigen::Index i = 0; i < len; ++i) {
        const Eigen::Index t = window.begin + i;
        out.col(i).head(statics) = at(t);
        // Least-squares slope over five frames. For a value rising by 1 per frame it gives (2 * 4
        // + 2) / 10 = 1; at the first frame of the recording, where the left side is repeated, (2
        // * 2 + 1) / 10 = 0.5.
        out.col(i).tail(statics) =
            (2.0f * (at(t + 2) - at(t - 2)) + (at(t + 1) - at(t - 1))) / 10.0f;
    }
    return out;
}

// Appends two pitch values to the adapted means: the average log pitch of the voiced frames
// relative to kPitchCentre, and the share of voiced frames. The order must match that of centre
// and projection.
Eigen::RowVectorXf SpeakerSpace::supervector(const FeatureMatrix& cepstra,
                                             const std::vector<float>& logPitch,
                                             const Window& window) const {
    const Eigen::RowVectorXf spectral =
        adaptedMeanSupervector(background, windowFrames(cepstra, window));
    double sum = 0;
    int voiced = 0;
    for (auto t = window.begin; t < window.end; ++t)
        if (const float p = logPitch[std::size_t(t)]; p > 0) {
            sum += p;
            ++voiced;
        }
    Eigen::RowVectorXf out(spectral.size() + kPitchDimensions);
    // With too few voiced frames the pitch value is 0, the same as a pitch exactly at the centre.
    // A window of 150 frames with 90 voiced has a share of 0.6; the lower bound of 1 avoids
    // dividing by zero for an empty window.
    out << spectral, voiced >= kMinVoicedInWindow ? float(sum / voiced) - kPitchCentre : 0.0f,
        float(voiced) / float(std::max<std::int64_t>(1, window.end - window.begin));
    return out;
}

// Returns one row per window with as many columns as the projection has rows. The rows are not
// scaled to unit length, unlike those of supervectorEmbeddings.
Eigen::MatrixXf SpeakerSpace::embed(const FeatureMatrix& cepstra,
                                    const std::vector<float>& logPitch,
                                    const std::vector<Window>& windows) const {
    // A block of supervectors at a time: all of a long recording's would take hundreds
    // of megabytes.
    constexpr std::size_t kBlock = 256;
    Eigen::MatrixXf out(Eigen::Index(windows.size()), projection.rows());
    // Reused for each block. 300 windows make blocks of 256 and 44, and topRows() below keeps the
    // second from picking up rows left by the first.
    Eigen::MatrixXf super(Eigen::Index(kBlock), centre.size());
    for (std::size_t b = 0; b < windows.size(); b += kBlock) {
        const std::size_t len = std::min(kBlock, windows.size() - b);
        for (std::size_t i = 0; i < len; ++i)
            super.row(Eigen::Index(i)) =
                supervector(cepstra, logPitch, windows[b + i]) - centre.transpose();
        out.middleRows(Eigen::Index(b), Eigen::Index(len)).noalias() =
            super.topRows(Eigen::Index(len)) * projection.transpose();
    }
    return out;
}

// Opening the file empties an existing one at once, so a failed write leaves an incomplete file
// behind, which load() refuses.
void SpeakerSpace::save(const std::string& path) const {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) throw DiarizeError("cannot write the speaker space " + path);
    const std::uint32_t counts[4] = {std::uint32_t(background.means().rows()),
                                     std::uint32_t(background.components()),
                                     std::uint32_t(projection.rows()), 0};
    bool ok = std::fwrite(kMagic, 1, sizeof kMagic, f.get()) == sizeof kMagic &&
              std::fwrite(counts, sizeof counts, 1, f.get()) == 1 &&
              std::fwrite(&threshold, sizeof threshold, 1, f.get()) == 1;
    writeFloats(f.get(), background.weights().data(), background.weights().size(), ok);
    writeFloats(f.get(), background.means().data(), background.means().size(), ok);
    writeFloats(f.get(), background.variances().data(), background.variances().size(), ok);
    writeFloats(f.get(), centre.data(), centre.size(), ok);
    writeFloats(f.get(), projection.data(), projection.size(), ok);
    writeFloats(f.get(), between.data(), between.size(), ok);
    // Buffered data may fail to reach the disk only now. The flush has to come before the file is
    // closed, because FileCloser ignores the result of fclose.
    ok = std::fflush(f.get()) == 0 && ok;
    if (!ok) throw DiarizeError("cannot write the speaker space " + path);
}

// Throws DiarizeError on a file that cannot be opened or does not fit the layout, so a returned
// space is complete.
SpeakerSpace SpeakerSpace::load(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw DiarizeError("cannot open the speaker space " + path + ": " + std::strerror(errno));
    const auto bad = [&](const char* what) {
        return DiarizeError("the speaker space " + path + " is damaged (" + what + ")");
    };
    char magic[sizeof kMagic];
    std::uint32_t counts[4];
    float threshold = 0;
    if (std::fread(magic, 1, sizeof magic, f.get()) != sizeof magic ||
        std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        throw bad("not a speaker space file");
    if (std::fread(counts, sizeof counts, 1, f.get()) != 1 ||
        std::fread(&threshold, sizeof threshold, 1, f.get()) != 1)
        throw bad("header cut short");
    const auto [rows, components, dimensions, reserved] = counts;
    // The row count must equal kSpaceRows because windowFrames() produces exactly that many;
    // components and dimensions may vary within the limits.
    if (rows != std::uint32_t(kSpaceRows) || components == 0 || components > kMaxComponents ||
        dimensions == 0 || dimensions > kMaxDimensions || reserved != 0 ||
        !std::isfinite(threshold))
        throw bad("sizes");
    // Widened to Eigen::Index before multiplying, and equal to the length of the vectors that
    // supervector() returns.
    const auto super = Eigen::Index(rows) * Eigen::Index(components) + kPitchDimensions;
    Eigen::VectorXf weights(components);
    Eigen::MatrixXf means(rows, components), variances(rows, components);
    SpeakerSpace space;
    space.centre.resize(super);
    space.projection.resize(dimensions, super);
    space.between.resize(dimensions);
    if (!readFloats(f.get(), weights) || !readFloats(f.get(), means) ||
        !readFloats(f.get(), variances) || !readFloats(f.get(), space.centre) ||
        !readFloats(f.get(), space.projection) || !readFloats(f.get(), space.between))
        throw bad("data cut short or not finite");
    // A file longer than its header implies is refused too, as its counts and contents disagree.
    if (std::fgetc(f.get()) != EOF) throw bad("data past the end");
    // The model takes logarithms of weights and variances and inverts the variances, so zero or
    // negative values would give infinite or NaN densities.
    if ((weights.array() <= 0).any() || (variances.array() <= 0).any() ||
        (space.between.array() <= 0).any())
        throw bad("weights or variances not positive");
    // Dividing by the sum makes the weights add up to one even if the stored ones do not quite.
    space.background = DiagonalGmm::fromParameters(std::move(means), std::move(variances),
                                                   weights / weights.sum());
    space.threshold = threshold;
    return space;
}

}  // namespace kotovane::diarize
