/*
 * Turns audio into sample ranges that can be decoded independently, and maps decoded times back.
 * One route measures the mean energy of 0.1 s blocks, cuts long audio at quiet blocks and, for
 * Whisper, drops ranges without speech. The other divides a window into detection parts, widens
 * each by some context, joins speech across part borders, packs it without the gaps and later
 * translates segment times into window times. Block i stands for the samples from i * blockSamples
 * on, so energies and sample counts passed together must describe the same audio.
 */
#include "speech/Segments.h"

#include <algorithm>
#include <array>

namespace kotovane {

std::vector<SampleRange> planSegments(std::span<const double> blockEnergies,
                                      std::uint64_t sampleCount) {
    return planSegments(blockEnergies, sampleCount, SegmentRule::minimumBlocks,
                        SegmentRule::maximumBlocks);
}

std::vector<SampleRange> planSegments(std::span<const double> blockEnergies,
                                      std::uint64_t sampleCount, std::size_t minimumBlocks,
                                      std::size_t maximumBlocks) {
    constexpr std::uint64_t block = SegmentRule::blockSamples;
    std::vector<SampleRange> segments;
    std::size_t start = 0;  // in blocks
    const std::size_t blocks = blockEnergies.size();
    // Each pass fixes one cut and measures the next from it. minimumBlocks must be at least 1, or
    // c - 1 would wrap at the first block. The tail may be shorter than the minimum: 401 blocks
    // with limits 200 and 400 are cut somewhere from 200 to 399, which leaves 2 to 201.
    while (blocks - start > maximumBlocks) {
        // Candidates c cut before block c, where blocks c-1, c, c+1 all exist.
        std::size_t best = start + maximumBlocks;
        double bestEnergy = 0;
        // With no candidate the cut stays at the maximum. That takes equal limits and exactly one
        // block beyond them, since block c + 1 must exist.
        bool found = false;
        for (std::size_t c = start + minimumBlocks; c <= start + maximumBlocks && c + 1 < blocks;
             ++c) {
            const double energy = blockEnergies[c - 1] + blockEnergies[c] + blockEnergies[c + 1];
            if (!found || energy < bestEnergy) {
                best = c;
                bestEnergy = energy;
                found = true;
            }
        }
        segments.push_back({start * block, (best - start) * block});
        start = best;
    }
    // The tail is counted in samples, not blocks, so a short last block keeps its true length:
    // 1000 samples give {0, 1000}.
    const std::uint64_t first = start * block;
    if (sampleCount > first) segments.push_back({first, sampleCount - first});
    return segments;
}

std::vector<double> blockEnergies(std::span<const std::int16_t> samples) {
    std::vector<double> energies;
    energies.reserve(samples.size() / SegmentRule::blockSamples + 1);
    for (std::size_t first = 0; first < samples.size(); first += SegmentRule::blockSamples) {
        const std::size_t count =
            std::min<std::size_t>(SegmentRule::blockSamples, samples.size() - first);
        double energy = 0;
        for (std::size_t i = first; i < first + count; ++i)
            energy += double(samples[i]) * double(samples[i]);
        // Dividing by the real count keeps a short last block comparable with full ones; count is
        // at least 1 because first is below the size.
        energies.push_back(energy / double(count));
    }
    return energies;
}

double noiseFloor(std::span<const double> blockEnergies) {
    if (blockEnergies.empty()) return 0;
    std::vector<double> sorted(blockEnergies.begin(), blockEnergies.end());
    // Of 25 blocks this picks index 2, the third quietest; of fewer than 10, the quietest.
    // nth_element settles just that position, and reorders, hence the copy.
    const auto tenth = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 10);
    std::nth_element(sorted.begin(), tenth, sorted.end());
    return *tenth;
}

bool holdsSpeech(std::span<const double> blockEnergies, double floor) {
    // The stricter bound wins: a floor of 5000 asks for 20000, so the minimum of 33856 applies; a
    // floor of 10000 raises the threshold to 40000.
    const double threshold = std::max(SpeechRule::minimumEnergy, SpeechRule::aboveFloor * floor);
    std::size_t run = 0;
    for (const double energy : blockEnergies) {
        run = energy >= threshold ? run + 1 : 0;
        if (run >= SpeechRule::minimumBlocks) return true;
    }
    return false;
}

std::vector<SampleRange> planWhisperSegments(std::span<const std::int16_t> samples) {
    const std::vector<double> energies = blockEnergies(samples);
    // Taken over the whole input, so a segment of nothing but noise is judged against the same
    // floor as the others.
    const double floor = noiseFloor(energies);
    std::vector<SampleRange> speech;
    for (const SampleRange& segment :
         planSegments(energies, samples.size(), WhisperSegmentRule::minimumBlocks,
                      WhisperSegmentRule::maximumBlocks)) {
        const std::size_t firstBlock = segment.first / SegmentRule::blockSamples;
        const std::size_t endBlock =
            (segment.first + segment.count + SegmentRule::blockSamples - 1) /
            SegmentRule::blockSamples;
        if (holdsSpeech(std::span(energies).subspan(firstBlock, endBlock - firstBlock), floor))
            speech.push_back(segment);
    }
    return speech;
}

std::vector<PackedSegment> packSpeech(std::span<const SampleRange> speech,
                                      std::uint64_t maximumSamples) {
    std::vector<PackedSegment> segments;
    PackedSegment open;
    // Stores the open segment if it holds anything. The reset gives the moved-from object a known
    // empty state before it is filled again.
    const auto close = [&] {
        if (!open.pieces.empty()) segments.push_back(std::move(open));
        open = {};
    };
    for (const SampleRange& range : speech) {
        if (range.count == 0) continue;
        if (range.count > maximumSamples) {
            // Stored first, so that the segments stay in the order of the speech.
            close();
            const std::uint64_t parts = (range.count + maximumSamples - 1) / maximumSamples;
            std::uint64_t first = range.first;
            for (std::uint64_t i = 0; i < parts; ++i) {
                // Each end is computed from the whole range, so rounding never adds up and the
                // last end is exact: 10 samples with a maximum of 4 make 3 parts ending at 3, 6
                // and 10.
                const std::uint64_t end = range.first + range.count * (i + 1) / parts;
                segments.push_back({{{first, end - first, 0}}});
                first = end;
            }
            continue;
        }
        // With a maximum of 10, ranges of 6 and 3 share a segment at 0 and 6; a following 4 would
        // make 13 and opens the next one.
        if (open.samples() + range.count > maximumSamples) close();
        open.pieces.push_back({range.first, range.count, open.samples()});
    }
    close();
    return segments;
}

std::vector<SampleRange> detectionParts(std::span<const double> blockEnergies,
                                        std::uint64_t sampleCount) {
    constexpr std::uint64_t block = SegmentRule::blockSamples;
    constexpr std::uint64_t part = DetectionPartRule::partBlocks;
    const std::uint64_t blocks = (sampleCount + block - 1) / block;
    // Rounds to the nearest number of parts, at least one: 899 blocks stay whole, 900 become two.
    const std::uint64_t count = std::max<std::uint64_t>(1, (blocks + part / 2) / part);
    std::vector<SampleRange> out;
    std::uint64_t first = 0;  // in blocks
    for (std::uint64_t k = 1; k < count; ++k) {
        const std::uint64_t even = blocks * k / count;
        // Starting past the previous cut keeps every part before the last non-empty, and the inner
        // min stops the unsigned subtraction from wrapping. For 900 blocks the even share is 450
        // and the search covers 420 to 480.
        const std::uint64_t from = std::max(
            first + 1, even - std::min(even, std::uint64_t(DetectionPartRule::searchBlocks)));
        const std::uint64_t to = std::min(blocks - 1, even + DetectionPartRule::searchBlocks);
        // Starting from the even share means that a block must be strictly quieter to move the
        // cut.
        std::uint64_t cut = even;
        for (std::uint64_t c = from; c <= to && c < blockEnergies.size(); ++c)
            if (blockEnergies[c] < blockEnergies[cut]) cut = c;
        out.push_back({first * block, (cut - first) * block});
        first = cut;
    }
    out.push_back({first * block, sampleCount - std::min(sampleCount, first * block)});
    return out;
}

SampleRange detectionSpan(const SampleRange& part, std::uint64_t sampleCount) {
    // Clamped before subtracting, as the values are unsigned: a part starting at sample 16000 has
    // its context begin at 0.
    const std::uint64_t first =
        part.first - std::min(part.first, DetectionPartRule::contextSamples);
    const std::uint64_t end =
        std::min(sampleCount, part.first + part.count + DetectionPartRule::contextSamples);
    return {first, end - first};
}

std::vector<SampleRange> joinPartSpeech(std::span<const SampleRange> parts,
                                        std::span<const std::vector<SampleRange>> found,
                                        std::uint64_t maximumSamples) {
    std::vector<SampleRange> speech;
    for (std::size_t i = 0; i < parts.size() && i < found.size(); ++i) {
        const std::uint64_t partEnd = parts[i].first + parts[i].count;
        for (const SampleRange& range : found[i]) {
            // Neighbouring detectors both hear the audio around a border; clipping to the part
            // keeps speech found there from being counted twice.
            const std::uint64_t first = std::max(range.first, parts[i].first);
            const std::uint64_t end = std::min(range.first + range.count, partEnd);
            if (end <= first) continue;
            if (!speech.empty()) {
                SampleRange& last = speech.back();
                // Only ranges that touch exactly at a part border are joined. With a border at
                // 960000, speech from 950000 and speech up to 971000 become one range of 21000
                // samples; ranges touching inside a part stay separate.
                const bool cutByParts =
                    i > 0 && first == parts[i].first && last.first + last.count == first;
                if (cutByParts && end - last.first <= maximumSamples) {
                    last.count = end - last.first;
                    continue;
                }
            }
            speech.push_back({first, end - first});
        }
    }
    return speech;
}

std::int64_t windowMilliseconds(const PackedSegment& segment, std::int64_t ms) {
    if (segment.pieces.empty()) return ms;
    const auto toMs = [](std::uint64_t samples) {
        return static_cast<std::int64_t>(samples * 1000 / 16000);
    };
    // Negative times count as 0. The loop then takes the last piece starting at or before the
    // time, so a time on a seam belongs to the later piece.
    const std::int64_t at = std::max<std::int64_t>(ms, 0);
    const SpeechPiece* piece = &segment.pieces.front();
    for (const SpeechPiece& p : segment.pieces) {
        if (toMs(p.at) > at) break;
        piece = &p;
    }
    // For one-second pieces from 1 s and 4 s of the window, 1500 ms lies 500 ms into the second
    // and gives 4500; 2500 ms is held at that piece's end, 5000.
    return toMs(piece->first) + std::min(at - toMs(piece->at), toMs(piece->count));
}

std::vector<PackedSegment> asPacked(std::span<const SampleRange> segments) {
    std::vector<PackedSegment> out;
    out.reserve(segments.size());
    for (const SampleRange& s : segments) out.push_back({{{s.first, s.count, 0}}});
    return out;
}

std::vector<std::uint64_t> decodingWork(std::span<const double> blockEnergies,
                                        std::span<const SampleRange> segments) {
    const double threshold =
        std::max(SpeechRule::minimumEnergy, SpeechRule::aboveFloor * noiseFloor(blockEnergies));
    std::vector<std::uint64_t> work;
    work.reserve(segments.size());
    constexpr std::uint64_t block = SegmentRule::blockSamples;
    for (const SampleRange& segment : segments) {
        const std::size_t first =
            std::min<std::size_t>(segment.first / block, blockEnergies.size());
        const std::size_t end = std::min<std::size_t>(
            (segment.first + segment.count + block - 1) / block, blockEnergies.size());
        std::uint64_t blocks = 0;
        // Blocks are judged singly, without the run that holdsSpeech asks for: 300 blocks with 100
        // loud ones cost 100 * 10 + 200 = 1200.
        for (std::size_t i = first; i < end; ++i)
            blocks += blockEnergies[i] >= threshold ? WorkRule::searchWeight : 1;
        work.push_back(blocks);
    }
    return work;
}

FileEnergies readBlockEnergies(WavReader& reader) {
    FileEnergies file;
    std::array<std::int16_t, SegmentRule::blockSamples> buffer{};
    for (;;) {
        // One read makes one block, so blocks keep their places only while each read before the
        // last fills the buffer.
        const std::size_t got = reader.read(buffer);
        if (got == 0) break;
        double energy = 0;
        for (std::size_t i = 0; i < got; ++i) energy += double(buffer[i]) * double(buffer[i]);
        file.blocks.push_back(energy / double(got));
        file.samples += got;
    }
    return file;
}

std::vector<SampleRange> planSegments(WavReader& reader) {
    // This consumes the reader to its end; decoding the planned ranges needs the audio read again.
    const FileEnergies file = readBlockEnergies(reader);
    return planSegments(file.blocks, file.samples);
}

}  // namespace kotovane
