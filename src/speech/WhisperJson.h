// The JSON that whisper.cpp's command-line program writes with -ojf, and the rule
// that turns its segments and tokens into recognition results. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/Recognizer.h"

namespace kotovane {

struct WhisperToken {
    std::string text;  // the bytes as written, which need not be whole UTF-8 characters
    std::optional<std::int64_t> from;  // milliseconds from the start of the file
    std::optional<std::int64_t> to;
};

struct WhisperSegment {
    std::int64_t from = 0;  // milliseconds
    std::int64_t to = 0;
    std::string text;
    std::vector<WhisperToken> tokens;
};

// The segments of "transcription" in order. The program escapes only quotes and
// backslashes, so raw control characters and bytes that are no UTF-8 are taken as
// they are; numbers may read "nan" or "inf". Members other than the ones used are
// ignored. nullopt, with the reason in why, for anything that is not a whole JSON
// object with a "transcription" array of segments with "offsets" (truncated output
// among them).
std::optional<std::vector<WhisperSegment>> parseWhisperJson(std::string_view bytes,
                                                            std::string& why);

// Results in the recogniser's form, one per segment, times in seconds plus offset:
// - special tokens ("[_BEG_]", "[_TT_150]", "<|endoftext|>" …) are dropped;
// - a character whose bytes are split over tokens, or over segments, is put together
//   and belongs to the token where it completes, starting where its first byte came;
//   bytes that never form a character become U+FFFD, so every text is valid UTF-8;
// - spaced (English): a token with a leading space starts a new word, others continue
//   it; words carry no space before them (the transcript spaces English words);
// - otherwise (Japanese): every token is a word of its own, except that punctuation
//   joins the word before it;
// - a segment whose text repeats the one before it, when three or more in a row are
//   the same, is dropped (only the first of the run is kept).
std::vector<RecognitionResult> whisperResults(const std::vector<WhisperSegment>& segments,
                                              bool spaced, double offset);

}  // namespace kotovane
