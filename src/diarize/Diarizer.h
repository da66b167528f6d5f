// The speaker-separation pipeline: speech detection, segment embeddings, spectral
// clustering into more clusters than speakers, a Viterbi resegmentation over
// per-speaker models, merging of clusters down to the speakers, and further passes.
// Any thread may run it; it blocks on the file and the computation, calls progress on
// the calling thread and throws DiarizeError (unreadable input) or std::bad_alloc.
#pragma once

#include "diarize/Features.h"

#include <functional>
#include <string>
#include <vector>

namespace kotovane::diarize {

struct Turn {
    double start = 0;  // seconds from the start of the recording
    double end = 0;
    int speaker = 0;  // 0, 1, ... in order of first appearance
};

// Receives the completed fraction of the work, rising from 0 to 1.
using ProgressFn = std::function<void(double)>;

inline constexpr int kMaxSpeakers = 20;
// Upper bound of an estimated count: the clusters formed before merging.
inline constexpr int kMaxEstimatedSpeakers = 8;

// Frame-level speech decision from the frame energies (1 = speech).
std::vector<unsigned char> detectSpeech(const std::vector<float>& energyDb);

// Pauses shorter than this between consecutive turns are closed, and the first and
// last turns reach this far beyond their speech, so that a recognised word whose times
// run past the detected speech still falls inside a turn.
inline constexpr double kCoveredPauseSeconds = 1.0;

// Turns (disjoint, in time order) made to cover the speech of a recording of the given
// length: a pause shorter than kCoveredPauseSeconds between two turns is split at its
// midpoint (two turns of one speaker that then touch become one), the first turn starts
// up to that much earlier and the last ends up to that much later, within [0, seconds].
std::vector<Turn> coverSpeech(std::vector<Turn> turns, double seconds);

// Diarizes already extracted features; speakerCount 0 estimates the count, otherwise
// at most speakerCount speakers are returned. progress covers [from, 1].
std::vector<Turn> diarizeFeatures(Features features, int speakerCount, const ProgressFn& progress,
                                  double from = 0.0);

// Reads the WAV file and diarizes it.
std::vector<Turn> diarizeFile(const std::string& wavPath, int speakerCount,
                              const ProgressFn& progress);

}  // namespace kotovane::diarize
