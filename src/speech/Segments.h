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
// The same with the cuts between minimumBlocks and maximumBlocks after the previous one
// (minimumBlocks <= maximumBlocks).
std::vector<SampleRange> planSegments(std::span<const double> blockEnergies,
                                      std::uint64_t sampleCount, std::size_t minimumBlocks,
                                      std::size_t maximumBlocks);

// The mean energies (mean squared sample) of the 0.1 s blocks of samples; the last
// block may be shorter.
std::vector<double> blockEnergies(std::span<const std::int16_t> samples);

// When a stretch of audio counts as speech for recognisers that invent text on silence:
// at least minimumBlocks blocks in a row whose energy is at least minimumEnergy and at
// least aboveFloor times the file's noise floor.
struct SpeechRule {
    static constexpr double minimumEnergy = 184.0 * 184.0;  // an RMS of -45 dBFS
    static constexpr double aboveFloor = 4.0;               // 6 dB over the floor
    static constexpr std::size_t minimumBlocks = 3;         // 0.3 s
};

// The noise floor of a file: the energy of its 10th-percentile block; 0 for none.
double noiseFloor(std::span<const double> blockEnergies);

// Whether the blocks hold speech by SpeechRule, against the file's noise floor.
bool holdsSpeech(std::span<const double> blockEnergies, double floor);

// whisper.cpp's encoder always works on 30 s, so a longer segment costs two passes:
// the segments it is given are cut between 15 and 30 s at the quietest moment, and
// those without speech (holdsSpeech against the file's noise floor) are left out.
struct WhisperSegmentRule {
    static constexpr std::size_t minimumBlocks = 150;  // 15 s
    static constexpr std::size_t maximumBlocks = 300;  // 30 s
};
std::vector<SampleRange> planWhisperSegments(std::span<const std::int16_t> samples);

// What whisper.cpp is given when a voice-activity detector has found the speech: the
// speech ranges of a window joined one after the other, without the non-speech between
// them, into segments that fit the encoder. Each piece is a range of the window and
// where it starts in its segment's audio.
struct SpeechPiece {
    std::uint64_t first = 0;  // in the window
    std::uint64_t count = 0;
    std::uint64_t at = 0;  // in the segment's audio
    bool operator==(const SpeechPiece&) const = default;
};
struct PackedSegment {
    std::vector<SpeechPiece> pieces;  // in order, at rising without gaps from 0
    std::uint64_t samples() const {
        return pieces.empty() ? 0 : pieces.back().at + pieces.back().count;
    }
};

// Packs speech ranges (in order, not overlapping) into segments of at most
// maximumSamples each (> 0): a segment takes the next ranges while they fit; a range
// longer than maximumSamples is cut into equal parts that fit, each a segment of its
// own. Empty ranges are left out.
std::vector<PackedSegment> packSpeech(std::span<const SampleRange> speech,
                                      std::uint64_t maximumSamples);

// A window's audio is searched for speech in parts, each by a detector of its own, so
// that the parts can be searched at once. A part is about partBlocks long (the number
// of parts follows from the window's length alone, so that what is found does not
// depend on how many run at once); a part ends at the quietest block within
// searchBlocks of its even share, so that few utterances lie across two parts. Each
// part's detector also hears contextSamples of the audio on each side (its state
// settles before the part begins and an utterance running out of it is seen whole),
// and keeps only what it finds inside its part.
struct DetectionPartRule {
    static constexpr std::size_t partBlocks = 600;              // 60 s
    static constexpr std::size_t searchBlocks = 30;             // 3 s either way
    static constexpr std::uint64_t contextSamples = 2 * 16000;  // 2 s
};
// The parts, covering the samples without gaps, in order.
std::vector<SampleRange> detectionParts(std::span<const double> blockEnergies,
                                        std::uint64_t sampleCount);
// The audio a part's detector is given: the part and its context, within the samples.
SampleRange detectionSpan(const SampleRange& part, std::uint64_t sampleCount);
// The speech of the whole window from what each part's detector found (in samples of
// the window, in order within each part; speech is kept only inside its part): a range
// that ends at a part's end and one that starts there are one utterance cut by the
// parts and are joined again, unless together they would be longer than
// maximumSamples.
std::vector<SampleRange> joinPartSpeech(std::span<const SampleRange> parts,
                                        std::span<const std::vector<SampleRange>> found,
                                        std::uint64_t maximumSamples);

// The time in the window (in milliseconds) of a time in the segment's audio: within a
// piece, where that piece is in the window; after a piece's end (whisper.cpp may time
// a word past the audio it heard), that piece's end. Never falls as ms rises.
std::int64_t windowMilliseconds(const PackedSegment& segment, std::int64_t ms);

// One piece per segment: the energy plan's segments in the packed form.
std::vector<PackedSegment> asPacked(std::span<const SampleRange> segments);

// How much decoding a segment is expected to cost, in blocks: the front end and the
// voice-activity detection run over every block, the search (nearly all of the time)
// only over speech, so a block that holds speech counts searchWeight times. Speech is
// what SpeechRule calls it, against the file's noise floor, block by block.
struct WorkRule {
    static constexpr std::uint64_t searchWeight = 10;
};
std::vector<std::uint64_t> decodingWork(std::span<const double> blockEnergies,
                                        std::span<const SampleRange> segments);

// The mean energies of the 0.1 s blocks of the rest of the file, and its samples.
struct FileEnergies {
    std::vector<double> blocks;
    std::uint64_t samples = 0;
};
FileEnergies readBlockEnergies(WavReader& reader);

// Reads the rest of the file and plans its segments (first counts from where the
// reader stood). Throws PlatformError when the file cannot be read.
std::vector<SampleRange> planSegments(WavReader& reader);

}  // namespace kotovane
