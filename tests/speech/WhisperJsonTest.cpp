// whisper-cli's -ojf output into words: excerpts of what the real program (whisper.cpp
// 1.9.3, a model with random weights and the real vocabulary, on LibriVox speech and a
// spoken Japanese text) wrote, cut from its files byte for byte; the program's reader;
// and the model header that says which token ids are special.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/Utf8.h"
#include "speech/SpeechEngine.h"
#include "speech/WhisperJson.h"
#include "speech/WhisperTokens.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    std::ifstream in(fs::path(KOTOVANE_TEST_FIXTURES) / "whisper" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// json without its "id" lines, as a program that writes no ids leaves it.
std::string withoutIds(const std::string& json) {
    std::istringstream lines(json);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of('\t') != std::string::npos &&
            line.compare(line.find_first_not_of('\t'), 6, "\"id\": ") == 0)
            continue;
        out += line + '\n';
    }
    return out;
}

// The words of a window as the engine stores them, "text@start-end" in milliseconds.
std::vector<std::string> windowWords(const std::string& json, bool spaced,
                                     std::optional<std::int64_t> firstSpecial) {
    std::string why;
    const auto segments = parseWhisperJson(json, why);
    EXPECT_TRUE(segments) << why;
    if (!segments) return {};
    const std::vector<Word> words = collectWords(
        whisperWords(whisperTokenSegments(*segments, firstSpecial), spaced, 0, 300000), 0, 300);
    std::vector<std::string> out;
    for (const Word& w : words) {
        EXPECT_TRUE(isValidUtf8(w.text)) << w.text;
        out.push_back(w.text + "@" + std::to_string(std::lround(w.start * 1000)) + "-" +
                      std::to_string(std::lround(w.end * 1000)));
    }
    return out;
}

// The expected words are what the bytes of the tokens spell (the vocabulary's entries
// for the ids, joined as written): bytes that never form a character and special texts
// are no part of any word. Where the program joined a token ending in an unfinished
// character to the next ones, the entry keeps the first id, the first start and the
// last end; its special text at the end is the segment's closing timestamp.
TEST(WhisperCliTokens, RecordedOutputOfTheRealProgramGivesTheWordsItsBytesSpell) {
    struct Row {
        const char* file;
        bool spaced;  // -l en: words at white space; -l ja: a word per token
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows{
        // " Bachelor" "\xe8\xa2 ainsi" (two tokens, the first an unfinished character):
        // "ainsi" is a word of its own, not "Bachelor\xef\xbf\xbd\xef\xbf\xbd ainsi".
        // " Oo" and " zg" have no length (20090-20090, 20110-20110): "Oo" is a word of
        // its own and "zg" starts the one "ortunately" continues.
        {"cli-en-split-and-no-length.json",
         true,
         {"Bachelor@19980-20060", "Oo@20090-20100", "zgortunately@20110-20220",
          "Bachelor@20220-20310", "ainsi@20310-20380", "Berg@20380-20440", "Berg@20440-20480",
          "Berg@20480-20510"}},
        // " \xea\xb7\xb8\xeb\x9f[_TT_1462]": "그" and an unfinished character, then the
        // closing timestamp taken into the entry; the next segment's " satellites" does
        // not finish it. Every token of both segments has no length (59240-59240).
        {"cli-en-closing-timestamp.json",
         true,
         {"Mapsicans@59240-59250", "freedom@59240-59250", "flashHer@59240-59250",
          "synchronous@59240-59250", "그@59240-59250", "satellites@59240-59250",
          "JAY@59240-59250"}},
        // "\x98\xeb[_TT_1462]": a stray continuation byte, an unfinished character and
        // the closing timestamp; "ort" in the next segment finishes nothing.
        {"cli-en-stray-byte-timestamp.json",
         true,
         {"proces@118540-118550", "ort@118540-118550", "ciert@118540-118550"}},
        // " 인\xeb mayoría": two tokens in one entry, a word in Japanese; ")..." joins the
        // word before it.
        {"cli-ja-split.json",
         false,
         {"인mayoría@29520-30120", "dough@30120-30750", "dough)...@30750-32640",
          "American@32640-33650"}},
        // A segment of "\xe6\xb5[_TT_1462]" alone gives nothing.
        {"cli-ja-closing-timestamp.json",
         false,
         {"говорить@117440-117450", "rs@117440-117450", "decides@117440-117450",
          "solution@117440-117450"}},
        // "鉄" has no length (17340-17340) between two timed tokens.
        {"cli-ja-no-length.json",
         false,
         {"economist@16860-17090", "economist@17090-17280", "鉄@17340-17350", "buying@17350-17540",
          "maintaining@17540-17930"}},
    };
    // The same words whether special tokens are known by id (the model's first special
    // id read, or not) or, from a program that writes no ids, by their texts.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string json = fixture(row.file);
        ASSERT_NE(json.find("\"id\": "), std::string::npos);
        EXPECT_EQ(windowWords(json, row.spaced, 50257), row.expected) << "by id";
        EXPECT_EQ(windowWords(json, row.spaced, std::nullopt), row.expected) << "model unknown";
        ASSERT_EQ(withoutIds(json).find("\"id\""), std::string::npos);
        EXPECT_EQ(windowWords(withoutIds(json), row.spaced, 50257), row.expected) << "without ids";
    }
}

WhisperSegment segmentOf(std::vector<WhisperToken> tokens) {
    return {0, 1000, std::move(tokens)};
}

TEST(WhisperCliTokens, SpecialTokensByIdElseByTheirWholeTextAndSpecialEndsTakenOff) {
    struct Row {
        const char* what;
        WhisperToken token;
        std::optional<std::int64_t> firstSpecial;
        bool special;
        std::string bytes;  // of an ordinary token
    };
    const std::vector<Row> rows{
        {"an id at the first special one", {" hello", 50257, 0, 10}, 50257, true, ""},
        {"the same id is ordinary in a multilingual model",
         {" hi", 50256, 0, 10},
         50257,
         false,
         " hi"},
        {"and special in an English-only one", {" hi", 50256, 0, 10}, 50256, true, ""},
        {"an ordinary id keeps a text that looks special",
         {"[_BEG_]x", 11, 0, 10},
         50257,
         false,
         "[_BEG_]x"},
        {"no id: whisper.cpp's own name", {"[_TT_150]", std::nullopt, 0, 10}, 50257, true, ""},
        {"no id: a vocabulary's name", {"<|endoftext|>", std::nullopt, 0, 10}, 50257, true, ""},
        {"no id: a timestamp with a dot",
         {"<|0.00|>", std::nullopt, 0, 10},
         std::nullopt,
         true,
         ""},
        {"a joined closing timestamp", {"\xeb[_TT_167]", 2000, 0, 10}, 50257, false, "\xeb"},
        {"two joined special texts", {"x<|ja|>[_BEG_]", std::nullopt, 0, 10}, 50257, false, "x"},
        {"brackets that are no name", {"a[_b c]", std::nullopt, 0, 10}, 50257, false, "a[_b c]"},
        {"an empty name", {"[_]", std::nullopt, 0, 10}, 50257, false, "[_]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto segments = whisperTokenSegments({segmentOf({row.token})}, row.firstSpecial);
        ASSERT_EQ(segments.at(0).tokens.size(), 1u);
        const TimedToken& token = segments[0].tokens[0];
        EXPECT_EQ(token.special, row.special);
        if (!row.special) {
            EXPECT_EQ(token.bytes, row.bytes);
        }
    }
    // A token without times takes its segment's.
    const auto untimed =
        whisperTokenSegments({segmentOf({{" x", 5, std::nullopt, std::nullopt}})}, 50257);
    EXPECT_EQ(untimed[0].tokens[0].from, 0);
    EXPECT_EQ(untimed[0].tokens[0].to, 1000);
}

TEST(WhisperCliJson, TheProgramsBytesAreReadAsWrittenAndBrokenOutputIsRefused) {
    const std::string token =
        "{\"text\": \"a\tb\x01\xff\", \"offsets\": {\"from\": 10, \"to\": 20}, \"id\": 7, "
        "\"p\": nan, \"t_dtw\": -inf}";
    const std::string whole =
        "{\"transcription\": [{\"offsets\": {\"from\": 0, \"to\": 30}, \"text\": \"x\", "
        "\"tokens\": [" +
        token + ", {\"text\": \"c\", \"id\": 1.5}]}]}";
    std::string why;
    const auto read = parseWhisperJson(whole, why);
    ASSERT_TRUE(read) << why;
    ASSERT_EQ(read->size(), 1u);
    ASSERT_EQ((*read)[0].tokens.size(), 2u);
    const WhisperToken& first = (*read)[0].tokens[0];
    EXPECT_EQ(first.text, "a\tb\x01\xff");  // raw control characters and no UTF-8
    EXPECT_EQ(first.id, 7);
    EXPECT_EQ(first.from, 10);
    EXPECT_EQ(first.to, 20);
    const WhisperToken& second = (*read)[0].tokens[1];
    EXPECT_EQ(second.id, std::nullopt);  // no whole number
    EXPECT_EQ(second.from, std::nullopt);

    // Without -ojf: the segment's text as one token over it.
    const auto plain = parseWhisperJson(
        "{\"transcription\": [{\"offsets\": {\"from\": 5, \"to\": 9}, \"text\": \" hi\"}]}", why);
    ASSERT_TRUE(plain) << why;
    ASSERT_EQ((*plain)[0].tokens.size(), 1u);
    EXPECT_EQ((*plain)[0].tokens[0].text, " hi");
    EXPECT_EQ((*plain)[0].tokens[0].from, 5);

    const std::string real = fixture("cli-ja-split.json");
    for (const std::string& broken :
         {real.substr(0, real.size() / 2), std::string("{\"transcription\": 3}"),
          std::string("{\"transcription\": [{\"text\": \"no offsets\"}]}"), real + "]"}) {
        SCOPED_TRACE(broken.substr(0, 60));
        why.clear();
        EXPECT_FALSE(parseWhisperJson(broken, why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(WhisperCliModel, TheVocabularySizeAfterTheMagicSaysWhereSpecialTokensStart) {
    const fs::path dir =
        fs::temp_directory_path() / ("whisper-header-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto header = [](std::uint32_t magic, std::int32_t vocabulary) {
        std::string bytes;
        for (const std::uint32_t word : {magic, static_cast<std::uint32_t>(vocabulary)})
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(word >> (8 * k)));
        return bytes + std::string(40, '\0');
    };
    struct Row {
        const char* what;
        std::string bytes;
        std::optional<std::int64_t> first;
    };
    const std::vector<Row> rows{
        {"multilingual (base)", header(0x67676d6c, 51865), 50257},
        {"multilingual (large-v3)", header(0x67676d6c, 51866), 50257},
        {"English-only (base.en)", header(0x67676d6c, 51864), 50256},
        {"gguf", "GGUF" + header(0x67676d6c, 51865).substr(4), std::nullopt},
        {"cut short", header(0x67676d6c, 51865).substr(0, 6), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path model = dir / "model.bin";
        std::ofstream(model, std::ios::binary) << row.bytes;
        EXPECT_EQ(whisperFirstSpecialToken(model), row.first);
    }
    EXPECT_EQ(whisperFirstSpecialToken(dir / "missing.bin"), std::nullopt);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kotovane
