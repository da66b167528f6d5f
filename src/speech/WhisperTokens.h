// How the tokens whisper.cpp decodes become recognition results. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "speech/Recognizer.h"

namespace kotovane {

// One decoded token: the bytes of its vocabulary entry (which need not be whole UTF-8
// characters) and its time.
struct TimedToken {
    std::string bytes;
    bool special = false;   // a control or timestamp token, known by its id
    std::int64_t from = 0;  // milliseconds, relative to the offset given to whisperWords
    std::int64_t to = 0;
};

struct TokenSegment {
    std::int64_t from = 0;  // milliseconds
    std::int64_t to = 0;
    std::vector<TimedToken> tokens;
};

// Results in the recogniser's form, one per segment that holds a word, times in
// seconds plus offset:
// - special tokens are left out, whatever their bytes;
// - the bytes of the other tokens are joined across tokens and segments: a character
//   belongs to the token (and segment) where its last byte comes and starts at the
//   token of its first byte; bytes that never form a character are left out, so every
//   text is valid UTF-8;
// - spaced (English): a word is a run of characters without white space, so a word
//   starts at its leading space whichever token carries it;
// - otherwise (Japanese): the characters of each token are a word of their own, white
//   space trimmed, except that punctuation joins the word before it;
// - times never fall: a token that starts before the one before it (or ends before it
//   starts) is moved up to it, so a token of no length keeps its neighbour's time;
// - a word of no length lasts 10 ms (whisper.cpp's time step), ending no later than
//   the next word's start when that is later than its own (at the very end of the
//   audio, its last 10 ms), so that it stays a word of its own;
// - times lie within the audio, 0 to lengthMs (whisper.cpp may time the last words
//   of a segment past the end of the audio it was given);
// - a segment whose text repeats the one before it, when three or more in a row are
//   the same, is dropped (only the first of the run is kept).
std::vector<RecognitionResult> whisperWords(const std::vector<TokenSegment>& segments, bool spaced,
                                            double offset, std::int64_t lengthMs);

// Segments whose texts (texts[i] for results[i]) repeat three or more times in a row are
// a decoding loop: the first of each such run is kept. Results without runs are left out.
std::vector<RecognitionResult> withoutDecodingLoops(std::vector<RecognitionResult> results,
                                                    const std::vector<std::string>& texts);

}  // namespace kotovane
