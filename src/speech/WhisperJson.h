// The JSON that whisper.cpp's command-line program writes with -ojf, and how its
// tokens become the tokens whisperWords (speech/WhisperTokens.h) makes words of, as
// for the bundled recogniser. Pure, but for reading a model file's header; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/WhisperTokens.h"

namespace kotovane {

// One token entry as the program writes it. Where a token's bytes end in an unfinished
// character the program has joined the next tokens' texts to it until the character is
// whole (a special token's text among them, "\xeb[_TT_167]"); the entry then carries
// the first token's id, the first token's start and the last token's end.
struct WhisperToken {
    std::string text;  // the bytes as written, which need not be whole UTF-8 characters
    std::optional<std::int64_t> id;    // absent in programs that do not write it
    std::optional<std::int64_t> from;  // milliseconds from the start of the file
    std::optional<std::int64_t> to;
};

struct WhisperSegment {
    std::int64_t from = 0;  // milliseconds
    std::int64_t to = 0;
    std::vector<WhisperToken> tokens;
};

// The segments of "transcription" in order. The program escapes only quotes and
// backslashes, so raw control characters and bytes that are no UTF-8 are taken as
// they are; numbers may read "nan" or "inf". Members other than the ones used are
// ignored; a segment without "tokens" (output without -ojf) is one token of its "text".
// nullopt, with the reason in why, for anything that is not a whole JSON object with a
// "transcription" array of segments with "offsets" (truncated output among them).
std::optional<std::vector<WhisperSegment>> parseWhisperJson(std::string_view bytes,
                                                            std::string& why);

// The id of the first special token (end of text) of the ggml model at path, as
// whisper.cpp's loader works it out from the vocabulary size after the file's magic:
// 50257 for a multilingual model (51865 tokens or more), 50256 for an English-only one.
// nullopt when the file cannot be read or is no ggml file (a gguf one, for instance).
std::optional<std::int64_t> whisperFirstSpecialToken(const std::filesystem::path& model);

// The segments as whisperWords takes them, times as written (a token without times
// takes its segment's):
// - a token is special when its id is firstSpecial or more; without either, when its
//   whole text is one of whisper.cpp's special texts ("[_BEG_]", "[_TT_150]",
//   "<|endoftext|>" …);
// - a special text that the program joined onto the end of another token's text is
//   taken off it.
std::vector<TokenSegment> whisperTokenSegments(const std::vector<WhisperSegment>& segments,
                                               std::optional<std::int64_t> firstSpecial);

}  // namespace kotovane
