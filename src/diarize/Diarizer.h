// The speaker-separation pipeline: speech detection, segment embeddings, spectral
// clustering into more clusters than speakers, a Viterbi resegmentation over
// per-speaker models, merging of clusters down to the speakers, and further passes.
// Any thread may run it; it blocks on the file and the computation, calls progress on
// the calling thread and throws DiarizeError (unreadable input) or std::bad_alloc.
#pragma once

#include "diarize/Embeddings.h"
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

// Frame-level speech decision (1 = speech).
std::vector<unsigned char> detectSpeech(const Features& features);

// Normalises the cepstra by their mean and deviation over the speech frames.
void normalizeCepstra(FeatureMatrix& cepstra, const std::vector<std::int64_t>& speechFrames);

// Embedding windows of 1.5 s inside the runs of speech, half overlapping.
std::vector<Window> embeddingWindows(const std::vector<unsigned char>& speech);

struct SpeakerSpace;

// Diarizes already extracted features; speakerCount 0 estimates the count, otherwise
// at most speakerCount speakers are returned. The turns cover the detected speech only:
// the pauses between them and before and after the speech belong to no speaker.
// With a learned speaker space the windows are clustered on its scores (and the count
// decided by its threshold); without one, on a space fitted to the recording alone.
// progress covers [from, 1].
std::vector<Turn> diarizeFeatures(Features features, int speakerCount, const ProgressFn& progress,
                                  double from = 0.0, const SpeakerSpace* space = nullptr);

// Reads the features of a WAV file; progress covers [0, share].
Features readFeatures(const std::string& wavPath, const ProgressFn& progress, double share);

// Reads the WAV file and diarizes it.
std::vector<Turn> diarizeFile(const std::string& wavPath, int speakerCount,
                              const ProgressFn& progress, const SpeakerSpace* space = nullptr);

}  // namespace kotovane::diarize
