// How a work file is cut into segments that are decoded independently (and so at the
// same time): at the quietest moment between 20 and 40 seconds into each segment.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech/WavReader.h"

namespace kotovane {

struct SampleRange {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool operator==(const SampleRange&) const = default;
};

struct SegmentRule {
    static constexpr std::uint64_t blockSamples = 1600;  // 0.1 s: the unit of the cuts
    static constexpr std::size_t minimumBlocks = 200;    // 20 s
    static constexpr std::size_t maximumBlocks = 400;    // 40 s
};

// The segments for a file of sampleCount samples whose 0.1 s blocks have the given mean
// energies (the last block may be shorter). Each cut is at the start of the middle block
// of the quietest three in a row among the blocks 20 to 40 s after the previous cut
// (the earliest when several are as quiet); what is left after the last cut is at most
// 40 s. The ranges cover the file in order without gaps; none for an empty file.
// A pure function: the same audio always gives the same segments.
std::vector<SampleRange> planSegments(std::span<const double> blockEnergies,
                                      std::uint64_t sampleCount);

// Reads the rest of the file and plans its segments (first counts from where the
// reader stood). Throws PlatformError when the file cannot be read.
std::vector<SampleRange> planSegments(WavReader& reader);

}  // namespace kotovane
