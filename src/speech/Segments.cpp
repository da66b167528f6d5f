#include "speech/Segments.h"

#include <array>

namespace kotovane {

std::vector<SampleRange> planSegments(std::span<const double> blockEnergies,
                                      std::uint64_t sampleCount) {
    constexpr std::uint64_t block = SegmentRule::blockSamples;
    std::vector<SampleRange> segments;
    std::size_t start = 0;  // in blocks
    const std::size_t blocks = blockEnergies.size();
    while (blocks - start > SegmentRule::maximumBlocks) {
        // Candidates c cut before block c, where blocks c-1, c, c+1 all exist.
        std::size_t best = start + SegmentRule::maximumBlocks;
        double bestEnergy = 0;
        bool found = false;
        for (std::size_t c = start + SegmentRule::minimumBlocks;
             c <= start + SegmentRule::maximumBlocks && c + 1 < blocks; ++c) {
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
    const std::uint64_t first = start * block;
    if (sampleCount > first) segments.push_back({first, sampleCount - first});
    return segments;
}

std::vector<SampleRange> planSegments(WavReader& reader) {
    std::vector<double> energies;
    std::uint64_t samples = 0;
    std::array<std::int16_t, SegmentRule::blockSamples> buffer{};
    for (;;) {
        const std::size_t got = reader.read(buffer);
        if (got == 0) break;
        double energy = 0;
        for (std::size_t i = 0; i < got; ++i) energy += double(buffer[i]) * double(buffer[i]);
        energies.push_back(energy / double(got));
        samples += got;
    }
    return planSegments(energies, samples);
}

}  // namespace kotovane
