// Readable English from a recogniser that writes lower-case words without punctuation:
// sentences begin with a capital and end with a full stop where the decoder's own pauses
// and utterance ends mark them, and "i" and its contractions are written "I", "I'm" ...
//
// Pure; callable from any thread.
#pragma once

#include <vector>

#include "speech/Recognizer.h"

namespace kotovane {

// A silence between two words at least this long ends a sentence (seconds).
inline constexpr double kSentencePause = 0.5;

// Rewrites the runs of one utterance in place (their ranges stay). startsSentence: the
// utterance follows a pause (not a cut for length), so its first word starts a sentence;
// endsSentence: it ended at a pause, so its last word ends one. A run's leading space is
// kept; runs without a range are left as they are.
void writeAsSentences(std::vector<RecognizedRun>& runs, bool startsSentence, bool endsSentence);

}  // namespace kotovane
