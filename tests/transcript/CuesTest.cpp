// Subtitle cues: two lines at most, broken between words (after punctuation where it
// can), a row too long for two lines split into cues timed by their words.
#include "transcript/Cues.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "transcript/TranscriptBuilder.h"

namespace kotovane {
namespace {

// Words 0.3 s apart, each 0.25 s long, so that the texts below make one row each; texts
// as given (a leading space where the recogniser writes one).
Job jobOf(const std::string& language, const std::vector<std::string>& texts) {
    Job job;
    job.language = language;
    double t = 0;
    for (const std::string& text : texts) {
        job.words.push_back({t, t + 0.25, text});
        t += 0.3;
    }
    return job;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(" " + word);
    return words;
}

// Japanese as whisper writes it: pieces of a few characters, no spaces.
std::vector<std::string> pieces(const std::vector<std::string>& parts) {
    return parts;
}

struct CueCase {
    const char* name;
    Job job;
    std::vector<std::vector<std::string>> cues;  // the lines of each cue
};

class CueCases : public ::testing::TestWithParam<CueCase> {};

TEST_P(CueCases, WrapBetweenWords) {
    const CueCase& c = GetParam();
    Job job = c.job;
    // One row: no pauses, and the limits of a row are not what is tested here.
    const std::vector<TranscriptLine> rows = TranscriptBuilder::buildLines(job);
    const std::vector<Cue> cues = buildCues(job, rows, false);
    std::vector<std::vector<std::string>> lines;
    for (const Cue& cue : cues) lines.push_back(cue.lines);
    EXPECT_EQ(lines, c.cues);
    for (const Cue& cue : cues) {
        EXPECT_LE(cue.lines.size(), kCueLines);
        for (const std::string& line : cue.lines) {
            // Only a single word may be wider than a line.
            if (line.find(' ') != std::string::npos) {
                EXPECT_LE(displayColumns(line), kCueLineColumns) << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cues, CueCases,
    ::testing::Values(
        CueCase{"ShortLatinStaysOneLine", jobOf("en-US", split("hello there")), {{"hello there"}}},
        CueCase{
            "LatinBreaksIntoBalancedLines",
            jobOf("en-US", split("he might even have been made amiable himself if he had married")),
            {{"he might even have been made", "amiable himself if he had married"}}},
        CueCase{"LatinPrefersABreakAfterPunctuation",
                jobOf("en-US", split("when the rain stopped, we walked down to the old harbour "
                                     "and sat")),
                {{"when the rain stopped,", "we walked down to the old harbour and sat"}}},
        CueCase{"JapaneseBreaksAfterTheComma",
                jobOf("ja-JP", pieces({"今日は", "朝から", "雨が", "降って", "いましたが、",
                                       "午後には", "晴れて", "とても", "暖かく", "なりました"})),
                {{"今日は朝から雨が降っていましたが、", "午後には晴れてとても暖かくなりました"}}},
        CueCase{"AWordWiderThanALineIsNotCut",
                jobOf("en-US", split("see "
                                     "pneumonoultramicroscopicsilicovolcanoconiosisandmore "
                                     "now")),
                {{"see", "pneumonoultramicroscopicsilicovolcanoconiosisandmore"}, {"now"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A row longer than two lines becomes several cues, each from its first word's start to
// its last word's end; the words are shared evenly, and a cue ends after punctuation
// where one lies in its second half.
TEST(Cues, ALongRowSplitsIntoCuesTimedByTheirWords) {
    const Job job = jobOf("en-US", split("it is a truth universally acknowledged, that a single "
                                         "man in possession of a good fortune must be in want "
                                         "of a wife"));
    std::vector<TranscriptLine> rows = TranscriptBuilder::buildLines(job);
    // The row builder would end a row of this length; make it one row as an edited row can be.
    rows = {TranscriptLine{0, 0, job.words.back().end, std::nullopt, "", 0, job.words.size()}};
    const std::vector<Cue> cues = buildCues(job, rows, false);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].lines, (std::vector<std::string>{"it is a truth universally acknowledged,"}));
    EXPECT_DOUBLE_EQ(cues[0].start, 0);
    EXPECT_DOUBLE_EQ(cues[0].end, job.words[5].end);  // "acknowledged," is the sixth word
    EXPECT_DOUBLE_EQ(cues[1].start, job.words[6].start);
    EXPECT_DOUBLE_EQ(cues[1].end, job.words.back().end);
    EXPECT_EQ(cues[1].lines, (std::vector<std::string>{"that a single man in possession of a",
                                                       "good fortune must be in want of a wife"}));
}

// A speaker label written before the first line takes room of that line.
TEST(Cues, TheLabelCountsOnTheFirstLine) {
    Job job = jobOf("en-US", split("the birch canoe slid on the smooth planks"));
    job.wantsSpeakers = true;
    job.turns = std::vector<SpeakerTurn>{{0, 100, 0}};
    job.names = {{1, "A very long speaker name"}};
    const auto rows = TranscriptBuilder::buildLines(job);
    EXPECT_EQ(buildCues(job, rows, false)[0].lines.size(), 1u);
    const auto labelled = buildCues(job, rows, true);
    ASSERT_EQ(labelled[0].lines.size(), 2u);
    EXPECT_LE(displayColumns(job.names[1] + "： " + labelled[0].lines[0]), kCueLineColumns);
}

TEST(Cues, DisplayColumns) {
    EXPECT_EQ(displayColumns("abc"), 3u);
    EXPECT_EQ(displayColumns("日本語"), 6u);
    EXPECT_EQ(displayColumns("ｱｲｳ"), 3u);       // half-width katakana
    EXPECT_EQ(displayColumns("e\u0301"), 1u);   // a combining accent takes no column
    EXPECT_EQ(displayColumns("（、。）"), 8u);  // full-width punctuation
}

}  // namespace
}  // namespace kotovane

namespace kotovane {
namespace {

// The settings of a subtitle export against cues worked out by hand: eight words "日本"
// of 1 s each (32 columns, one row), or two short rows "はい。" at [0, 0.5) and [3, 3.5).
struct SettingsCase {
    const char* name;
    bool shortRows;
    SubtitleSettings settings;
    std::vector<std::string> cues;  // "start-end line|line"
};

class SubtitleSettingsCases : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SubtitleSettingsCases, LayTheCuesOutAsAsked) {
    const SettingsCase& c = GetParam();
    Job job;
    job.language = "ja-JP";
    if (c.shortRows) {
        job.words = {{0, 0.5, "はい。"}, {3, 3.5, "はい。"}};
    } else {
        for (int i = 0; i < 8; ++i) job.words.push_back({double(i), i + 1.0, "日本"});
    }
    std::vector<std::string> cues;
    for (const Cue& cue : buildCues(job, TranscriptBuilder::buildLines(job), false, c.settings)) {
        char times[48];
        std::snprintf(times, sizeof times, "%g-%g ", cue.start, cue.end);
        std::string text = times;
        for (std::size_t k = 0; k < cue.lines.size(); ++k) text += (k ? "|" : "") + cue.lines[k];
        cues.push_back(text);
    }
    EXPECT_EQ(cues, c.cues);
}

SubtitleSettings with(std::size_t columns, std::size_t lines) {
    SubtitleSettings s;
    s.lineColumns = columns;
    s.lines = lines;
    return s;
}
SubtitleSettings timed(double minimum, double maximum, double speed) {
    SubtitleSettings s;
    s.minDuration = minimum;
    s.maxDuration = maximum;
    s.readingSpeed = speed;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cues, SubtitleSettingsCases,
    ::testing::Values(
        SettingsCase{"DefaultsOneLine", false, {}, {"0-8 日本日本日本日本日本日本日本日本"}},
        // 14 full-width characters a line: two lines of four words.
        SettingsCase{"FourteenCharactersTwoLines",
                     false,
                     with(28, 2),
                     {"0-8 日本日本日本日本|日本日本日本日本"}},
        SettingsCase{"OneLineOfFourCharactersACue",
                     false,
                     with(8, 1),
                     {"0-2 日本日本", "2-4 日本日本", "4-6 日本日本", "6-8 日本日本"}},
        // Three lines hold six words; the eight are shared evenly between two cues.
        SettingsCase{"ThreeLinesShareEvenly",
                     false,
                     with(8, 3),
                     {"0-4 日本日本|日本日本", "4-8 日本日本|日本日本"}},
        SettingsCase{
            "MinimumWhereTheNextLeavesRoom", true, timed(2, 0, 0), {"0-2 はい。", "3-5 はい。"}},
        SettingsCase{
            "MinimumStopsAtTheNextCue", true, timed(5, 0, 0), {"0-3 はい。", "3-8 はい。"}},
        SettingsCase{"MaximumShortensALongCue",
                     false,
                     timed(0, 1, 0),
                     {"0-1 日本日本日本日本日本日本日本日本"}},
        // Three characters at two a second take 1.5 s.
        SettingsCase{"ReadingSpeed", true, timed(0, 0, 2), {"0-1.5 はい。", "3-4.5 はい。"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without speaker names, a job with speakers leaves the first line's room to the text.
TEST(SubtitleSettingsCases, SpeakerNamesOffLeaveTheRoomToTheText) {
    Job job;
    job.language = "ja-JP";
    job.wantsSpeakers = true;
    job.turns = std::vector<SpeakerTurn>{{0, 10, 0}};
    for (int i = 0; i < 5; ++i) job.words.push_back({double(i), i + 1.0, "日本"});  // 20 columns
    SubtitleSettings named = with(22, 1), bare = with(22, 1);
    bare.speakerNames = false;
    const auto rows = TranscriptBuilder::buildLines(job);
    EXPECT_EQ(buildCues(job, rows, true, named).size(), 2u);  // "話者1： " takes 7 columns
    EXPECT_EQ(buildCues(job, rows, true, bare).size(), 1u);
}

}  // namespace
}  // namespace kotovane
