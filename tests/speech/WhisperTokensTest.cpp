// Tokens of whisper.cpp into words: sequences the real program decoded, replayed, and
// the token shapes that broke the words of real jobs (a character split over tokens, a
// segment's closing timestamp after such a split, tokens of no length).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Utf8.h"
#include "speech/WhisperTokens.h"

namespace kotovane {
namespace {

// Two hex digits make one byte, so a plain text file can record bytes that are no valid UTF-8:
// "e9ab" gives \xe9\xab. A single digit left at the end is ignored, and std::stoi throws on a pair
// such as "zz".
std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The recorded tokens, times in milliseconds as the recogniser's process gives them.
std::vector<TokenSegment> recordedSegments() {
    std::ifstream in(std::string(KOTOVANE_TEST_FIXTURES) + "/whisper/random-model-tokens.txt");
    std::vector<TokenSegment> segments;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "S") {
            TokenSegment segment;
            fields >> segment.from >> segment.to;
            // The file counts in units of 10 ms, so 150 becomes 1500 ms; the tokens below are
            // scaled alike.
            segment.from *= 10;
            segment.to *= 10;
            segments.push_back(segment);
        } else if (kind == "T") {
            // The id is read to step over its field; the special flag is what the token keeps.
            int id = 0, special = 0;
            TimedToken token;
            std::string hex;
            fields >> id >> special >> token.from >> token.to >> hex;
            token.special = special != 0;
            token.from *= 10;
            token.to *= 10;
            token.bytes = fromHex(hex);
            // A token goes to the segment read last, so the file has to hold an S line before its
            // first T line.
            segments.back().tokens.push_back(token);
        }
    }
    return segments;
}

// Lines starting with # are notes. The others are split at white space, so line breaks carry no
// meaning and a word cannot contain a space.
std::vector<std::string> expectedWords() {
    std::ifstream in(std::string(KOTOVANE_TEST_FIXTURES) + "/whisper/random-model-words.txt");
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) continue;
        std::istringstream fields(line);
        for (std::string word; fields >> word;) words.push_back(word);
    }
    return words;
}

TEST(WhisperTokens, RecordedTokensGiveTheWordsAUtf8DecoderFindsWithValidTextAndRisingTimes) {
    const std::vector<TokenSegment> segments = recordedSegments();
    // A fixture that cannot be opened reads as no segments, so this also keeps the test from
    // passing on nothing.
    ASSERT_EQ(segments.size(), 3u);
    // The offset is in seconds but the length passed below is in milliseconds: 300 and 60000 mean
    // that words lie between 300 s and 360 s.
    const double offset = 300;
    std::vector<std::string> words;
    double lastStart = offset;
    for (const RecognitionResult& result : whisperWords(segments, true, offset, 60000)) {
        for (const RecognizedRun& run : result.runs) {
            words.push_back(run.text);
            EXPECT_TRUE(isValidUtf8(run.text)) << run.text;
            EXPECT_EQ(run.text.find("[_"), std::string::npos) << run.text;
            ASSERT_TRUE(run.range);
            // lastStart carries over from one result to the next, so starts must not fall back
            // across segments either. Equal starts pass.
            EXPECT_GE(run.range->start, lastStart) << run.text;
            EXPECT_GE(run.range->end, run.range->start) << run.text;
            EXPECT_LE(run.range->end, offset + 60.0) << run.text;
            lastStart = run.range->start;
        }
    }
    EXPECT_EQ(words, expectedWords());
}

// The flag comes last here, unlike in TimedToken, so that ordinary tokens can leave it out.
TimedToken t(std::string bytes, std::int64_t from, std::int64_t to, bool special = false) {
    return {std::move(bytes), special, from, to};
}

struct Row {
    const char* what;
    bool spaced;
    std::vector<TokenSegment> segments;
    // Each result as "word@start-end word@start-end", times in milliseconds.
    std::vector<std::string> expected;
};

// Times are rounded rather than cut, as seconds times 1000 can fall just below the whole
// millisecond.
std::string describe(const RecognitionResult& result) {
    std::string out;
    for (const RecognizedRun& run : result.runs) {
        if (!out.empty()) out += ' ';
        out += run.text + "@" + std::to_string(std::lround(run.range->start * 1000)) + "-" +
               std::to_string(std::lround(run.range->end * 1000));
    }
    return out;
}

TEST(WhisperTokens, SplitCharactersSpecialTokensAndTokensOfNoLength) {
    // The rows share a length of 3000 ms. A token of no length gets 10 ms: 1600-1600 becomes
    // 1600-1610, and one at 3100, past the end, becomes 2990-3000. " two" at 400-300 is raised to
    // the start before it, 500, and lasts until 510. A character split by a segment border keeps
    // its first byte's start: い begins at 400 in the first segment, ends at 1200 in the second,
    // and 。 carries the word on to 1300.
    const std::vector<Row> rows{
        {"a character's bytes over two tokens: whole, timed from its first byte",
         false,
         {{0, 2000, {t("\xe9\xab", 100, 300), t("\x98", 300, 500), t("い", 500, 700)}}},
         {"高@100-500 い@500-700"}},
        {"an unfinished character before a word's space: the word starts at the space",
         true,
         {{0,
           2000,
           {t(" statistically", 0, 900), t("\xe9\xab", 900, 1000), t(" arms", 1000, 1400)}}},
         {"statistically@0-900 arms@1000-1400"}},
        {"an unfinished character before the closing timestamp: nothing of either stays",
         false,
         {{0, 1000, {t("데", 0, 400), t("\xeb", 400, 500), t("[_TT_50]", 500, 500, true)}},
          {1000, 2000, {t("요", 1000, 1500)}}},
         {"데@0-400", "요@1000-1500"}},
        {"a character completed in the next segment belongs to that segment",
         false,
         {{0, 1000, {t("あ", 0, 400), t("\xe3\x81", 400, 900)}},
          {1000, 2000, {t("\x84", 1000, 1200), t("。", 1200, 1300)}}},
         {"あ@0-400", "い。@400-1300"}},
        {"special tokens are known by their flag, not their bytes",
         true,
         {{0,
           1000,
           {t(" [_BEG_]", 0, 0), t(" hello", 0, 500, false), t(" world", 500, 900, true)}}},
         {"[_BEG_]@0-10 hello@0-500"}},
        {"tokens of no length at the start and in the middle keep their space and a time step",
         true,
         {{0,
           3000,
           {t(" eyelid", 1200, 1200), t(" shift", 1200, 1600), t(" juntos", 1600, 1600),
            t(" now", 1700, 2000)}}},
         {"eyelid@1200-1210 shift@1200-1600 juntos@1600-1610 now@1700-2000"}},
        {"a word of no length at the very end of the audio takes its last step",
         true,
         {{0, 3000, {t(" a", 2000, 2500), t(" end", 3100, 3100)}}},
         {"a@2000-2500 end@2990-3000"}},
        {"a token that starts before the one before it is moved up to it",
         true,
         {{0, 3000, {t(" one", 500, 900), t(" two", 400, 300), t(" three", 1000, 1200)}}},
         {"one@500-900 two@500-510 three@1000-1200"}},
        {"Japanese punctuation joins the word before it, space is trimmed",
         false,
         {{0,
           3000,
           {t(" 今日", 0, 500), t("は", 500, 700), t("、", 700, 800), t(" 晴れ", 800, 1200)}}},
         {"今日@0-500 は、@500-800 晴れ@800-1200"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> got;
        for (const RecognitionResult& result : whisperWords(row.segments, row.spaced, 0, 3000))
            got.push_back(describe(result));
        EXPECT_EQ(got, row.expected);
    }
}

// Equal text is what makes the loop: the four segments differ in their times, 0-900 to 3000-3900,
// yet one result is left. The different text after them has to survive, so the dropping ends with
// the repetition.
TEST(WhisperTokens, ALoopOfEqualSegmentsKeepsOnlyItsFirst) {
    std::vector<TokenSegment> segments;
    for (int i = 0; i < 4; ++i)
        segments.push_back({i * 1000, i * 1000 + 900, {t(" again", i * 1000, i * 1000 + 900)}});
    segments.push_back({5000, 5900, {t(" done", 5000, 5900)}});
    const std::vector<RecognitionResult> results = whisperWords(segments, true, 0, 6000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(describe(results[0]), "again@0-900");
    EXPECT_EQ(describe(results[1]), "done@5000-5900");
}

}  // namespace
}  // namespace kotovane
