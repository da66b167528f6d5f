/*
 * Checks how a job's timed words become transcript rows, and how each row gets its speaker number
 * and label. Most cases are tables: a small job is built in memory, passed through buildLines, and
 * its row texts and speakers are compared with lists worked out by hand. Rows break at sentence
 * ends, long pauses, long spans, a character limit and changes of speaker. Raw speaker ids from
 * the turns are turned into display numbers starting at 1, and speakerLabel then turns such a
 * number into a name or a default text. The helpers keep no state between tests.
 */
#include "transcript/TranscriptBuilder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kotovane {

// GoogleTest finds this through argument-dependent lookup when a comparison of rows fails. It
// therefore stands outside the unnamed namespace below, where that lookup would not see it.
void PrintTo(const TranscriptLine& line, std::ostream* os) {
    *os << "{id " << line.id << ", " << line.start << "-" << line.end << ", speaker "
        << (line.speaker ? std::to_string(*line.speaker) : "none") << ", \"" << line.text << "\"}";
}

namespace {

using TranscriptBuilder::buildLines;
using TranscriptBuilder::speakerLabel;

// Without the last argument the job has no turns at all, which is not the same as an empty list of
// turns. The other fields, wantsSpeakers among them, keep their defaults, so a test that needs one
// sets it afterwards.
Job jobWith(std::string language, std::vector<Word> words,
            std::optional<std::vector<SpeakerTurn>> turns = std::nullopt) {
    Job job;
    job.language = std::move(language);
    job.words = std::move(words);
    job.turns = std::move(turns);
    return job;
}

// Comparing the whole list also checks the number and order of the rows, so a wrongly split or
// merged row fails even when the joined text would be the same.
std::vector<std::string> textsOf(const std::vector<TranscriptLine>& rows) {
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(row.text);
    return texts;
}

std::vector<std::optional<std::int64_t>> speakersOf(const std::vector<TranscriptLine>& rows) {
    std::vector<std::optional<std::int64_t>> speakers;
    for (const auto& row : rows) speakers.push_back(row.speaker);
    return speakers;
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Words one after another, 0.1 s each with 0.1 s gaps: no pause, span or speaker breaks
// among the first few dozen.
std::vector<Word> closeWords(const std::vector<std::string>& texts) {
    std::vector<Word> words;
    double t = 0;
    for (const auto& text : texts) {
        words.push_back({t, t + 0.1, text});
        t += 0.2;
    }
    return words;
}

// A row starting at 10.0 without pauses whose last word ends at `lastEnd`.
std::vector<Word> rowFromTen(double lastEnd) {
    // The gaps between these words are 0.5 or 1.0 s, below the 1.3 s that a pause may last, so
    // only the span can break the row. With lastEnd 19.0 the span is exactly 9 s and \"f\" stays;
    // with 19.01 it is too long and \"f\" starts a new row.
    return {{10.0, 10.5, "a"}, {11.0, 12.0, "b"}, {12.5, 14.0, "c"},
            {15.0, 16.5, "d"}, {17.0, 18.0, "e"}, {18.5, lastEnd, "f"}};
}

struct RowCase {
    const char* name;
    std::string language;
    std::vector<Word> words;
    std::vector<std::string> rows;
};

// Joining depends on the language. For the English tags a space goes between two words only where
// a letter or number meets a letter or number: \"Route\" and \"66\" get one, \"well-\" and
// \"known\" do not, and \" there\" already brings its own. A combining mark at the end counts with
// its base letter. Japanese, French and an empty language join directly.
class RowRules : public testing::TestWithParam<RowCase> {};

TEST_P(RowRules, GroupsWordsIntoRows) {
    const RowCase& c = GetParam();
    // No turns are passed, so speakers play no part here: the rows follow from the language and
    // the words alone.
    EXPECT_EQ(textsOf(buildLines(jobWith(c.language, c.words))), c.rows);
}

// One character short of the point where a row is full: a row of 94 still takes a word, a row of
// 95 does not. Thus 94, \"y\", \"z\" gives a row of 95 and then \"z\".
const std::string k94 = repeat("x", 94);
// This and the next two are each several code points but one character to a reader. Counting bytes
// or code points would fill a row of them far too early.
const std::string kDecomposedE = "e\u0301";
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string kFlag = "\U0001F1EF\U0001F1F5";

// Limits are tested on both sides: a pause of 1.3 s stays and 1.31 s breaks, measured from the
// previous word's end, so 1.0 to 2.2 is 1.2 s and not 2.2. The span limit never splits a word: one
// lasting 12 s stands alone. Characters are counted over the joined text, not word by word: 93
// letters and half a flag make 94, the other half completes the flag and leaves 94, \"b\" makes
// 95, and \"c\" goes to the next row. Outer white space is trimmed from a row, inner white space
// kept.
INSTANTIATE_TEST_SUITE_P(
    TranscriptBuilder, RowRules,
    testing::Values(
        RowCase{"JapaneseSentenceEndClosesRowWithoutSpaces",
                "ja-JP",
                closeWords({"今日は", "晴れ", "です。", "明日も"}),
                {"今日は晴れです。", "明日も"}},
        RowCase{"EnglishJoinsLettersWithSpace",
                "en-US",
                closeWords({"Hello", "world.", "Next"}),
                {"Hello world.", "Next"}},
        RowCase{"EnglishLeadingSpaceGetsNoExtraSpace",
                "en-US",
                closeWords({"Hello", " there"}),
                {"Hello there"}},
        RowCase{"EnglishPunctuationGetsNoSpace",
                "en-US",
                closeWords({"Hello", ",", "world"}),
                {"Hello,world"}},
        RowCase{"EnglishNoSpaceAfterPunctuation",
                "en-US",
                closeWords({"well-", "known"}),
                {"well-known"}},
        RowCase{"EnglishDigitsAreNumbers",
                "en-US",
                closeWords({"Route", "66", "east"}),
                {"Route 66 east"}},
        RowCase{"EnglishUnicodeLettersAndNumbers",
                "en-GB",
                closeWords({"café", "Ωmega", "٣"}),
                {"café Ωmega ٣"}},
        RowCase{"EnglishCombiningMarkKeepsLetterBase",
                "en",
                closeWords({"cafe\u0301", "noir"}),
                {"cafe\u0301 noir"}},
        RowCase{"OtherLanguagesJoinDirectly",
                "fr-FR",
                closeWords({"Bonjour", "monde"}),
                {"Bonjourmonde"}},
        RowCase{"EmptyLanguageJoinsDirectly", "", closeWords({"a", "b"}), {"ab"}},
        RowCase{"PauseOfExactly1_3StaysInRow",
                "en-US",
                {{0, 0, "one"}, {1.3, 1.5, "two"}},
                {"one two"}},
        RowCase{
            "PauseOf1_31StartsRow", "en-US", {{0, 0, "one"}, {1.31, 1.5, "two"}}, {"one", "two"}},
        RowCase{"PauseIsMeasuredFromPreviousEnd",
                "en-US",
                {{0, 1.0, "one"}, {2.2, 2.5, "two"}},
                {"one two"}},
        RowCase{"SpanOfExactly9StaysInRow", "en-US", rowFromTen(19.0), {"a b c d e f"}},
        RowCase{"SpanOver9StartsRow", "en-US", rowFromTen(19.01), {"a b c d e", "f"}},
        RowCase{"LongFirstWordExceedsSpanAlone",
                "en-US",
                {{0, 12, "long"}, {12.1, 12.5, "next"}},
                {"long", "next"}},
        RowCase{"RowOf94CharactersTakesOneMoreWord",
                "ja-JP",
                closeWords({k94, "y", "z"}),
                {k94 + "y", "z"}},
        RowCase{"CombiningMarksCountAsOneCharacter",
                "ja-JP",
                closeWords({repeat(kDecomposedE, 94), "y", "z"}),
                {repeat(kDecomposedE, 94) + "y", "z"}},
        RowCase{"EmojiSequencesCountAsOneCharacter",
                "ja-JP",
                closeWords({repeat(kFamily, 47) + repeat(kFlag, 47), "y", "z"}),
                {repeat(kFamily, 47) + repeat(kFlag, 47) + "y", "z"}},
        RowCase{"MarkStartingAWordJoinsThePreviousCharacter",
                "ja-JP",
                closeWords({k94, "\u0301", "b", "c"}),
                {k94 + "\u0301b", "c"}},
        RowCase{"FlagSplitAcrossWordsIsOneCharacter",
                "ja-JP",
                closeWords({repeat("x", 93) + "\U0001F1EF", "\U0001F1F5", "b", "c"}),
                {repeat("x", 93) + kFlag + "b", "c"}},
        RowCase{"FullwidthQuestionMarkEndsSentence",
                "ja-JP",
                closeWords({"本当？", "はい"}),
                {"本当？", "はい"}},
        RowCase{"FullwidthExclamationEndsSentence",
                "ja-JP",
                closeWords({"すごい！", "ね"}),
                {"すごい！", "ね"}},
        RowCase{"QuestionMarkEndsSentence",
                "en-US",
                closeWords({"Why?", "Because"}),
                {"Why?", "Because"}},
        RowCase{"ExclamationEndsSentence", "en-US", closeWords({"Stop!", "Now"}), {"Stop!", "Now"}},
        RowCase{"SentenceEndBeforeTrailingWhiteSpaceCloses",
                "en-US",
                closeWords({"Yes.\u3000 ", "No"}),
                {"Yes.", "No"}},
        RowCase{"FullwidthFullStopIsNotASentenceEnd",
                "ja-JP",
                closeWords({"終わり．", "続き"}),
                {"終わり．続き"}},
        RowCase{"WhiteSpaceOnlyWordExtendsRow",
                "ja-JP",
                closeWords({"今日", "\u3000", "晴れ"}),
                {"今日\u3000晴れ"}},
        RowCase{"UnicodeWhiteSpaceIsTrimmed",
                "ja-JP",
                closeWords({"\u3000\u00A0\tこんにちは", "\u2028\n\r\u0085"}),
                {"こんにちは"}},
        RowCase{"EmptyWordsAddNothing", "en-US", closeWords({"", "a", "", "b", ""}), {"a b"}},
        RowCase{"NoWordsNoRows", "en-US", {}, {}}),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// Rows also name their words, which exports use for cue times.
TEST(TranscriptBuilder, RowsCarryIdsStartOfFirstWordAndEndOfLastWord) {
    const Job job = jobWith(
        "ja-JP",
        {{0.0, 0.5, "今日は"}, {0.6, 1.0, "晴れ"}, {1.1, 1.5, "です。"}, {1.6, 2.0, "明日も"}});
    // The last two numbers are the index of the row's first word in the job and its word count:
    // words 0 to 2 form the first row, word 3 the second.
    const std::vector<TranscriptLine> expected = {
        {0, 0.0, 1.5, std::nullopt, "今日は晴れです。", 0, 3},
        {1, 1.6, 2.0, std::nullopt, "明日も", 3, 1},
    };
    EXPECT_EQ(buildLines(job), expected);
}

TEST(TranscriptBuilder, WhiteSpaceOnlyRowIsDroppedWithoutUsingAnId) {
    // \"Done.\" closes its row, so the blank word opens one of its own, which the pause before 5
    // then ends. Trimmed, that row is empty and disappears. The next row still gets id 1, with no
    // hole in the numbering, but its first word is 2, because word indexes refer to the job's
    // list, where the blank word remains.
    const Job job = jobWith("en-US", {{0, 1, "Done."}, {1.1, 1.2, "  "}, {5, 6, "Next"}});
    const std::vector<TranscriptLine> expected = {
        {0, 0, 1, std::nullopt, "Done.", 0, 1},
        {1, 5, 6, std::nullopt, "Next", 2, 1},
    };
    EXPECT_EQ(buildLines(job), expected);
}

// Unsorted words are not reordered; the row ends where its last word ends.
TEST(TranscriptBuilder, WordsAreTakenInStoredOrder) {
    // The second word starts before the first one ends, so the pause is negative (0 - 5.5) and
    // breaks nothing. The resulting row starts at 5 and ends at 0.5: an end after the start is not
    // guaranteed for unsorted input.
    const Job job = jobWith("en-US", {{5, 5.5, "later"}, {0, 0.5, "earlier"}});
    const std::vector<TranscriptLine> expected = {
        {0, 5, 0.5, std::nullopt, "later earlier", 0, 2},
    };
    EXPECT_EQ(buildLines(job), expected);
}

// Turns hold a start, an end and a raw speaker id; the expected speakers are display numbers.
// These are given by the order in which the ids first start in time, not by the ids or the stored
// order: with turns {5, 10, 3}, {0, 5, 7}, {10, 15, 7}, id 7 becomes 1 and id 3 becomes 2.
struct SpeakerCase {
    const char* name;
    std::vector<Word> words;
    std::vector<SpeakerTurn> turns;
    std::vector<std::string> rows;
    std::vector<std::optional<std::int64_t>> speakers;
    // Last and with a default, so that only the cases about Japanese word pieces have to name a
    // language.
    const char* language = "en-US";
};

class SpeakerRules : public testing::TestWithParam<SpeakerCase> {};

// Texts and speakers are compared separately, but both in row order, so a speaker belongs to the
// row text at the same position.
TEST_P(SpeakerRules, AssignsDisplaySpeakers) {
    const SpeakerCase& c = GetParam();
    const auto rows = buildLines(jobWith(c.language, c.words, c.turns));
    EXPECT_EQ(textsOf(rows), c.rows);
    EXPECT_EQ(speakersOf(rows), c.speakers);
}

// The turn sharing the most time with a word wins: for 1 to 2, the turn 0 to 1.2 shares 0.2 s and
// 1 to 3 a full second. Ties go to the turn that starts first, then to stored order. A word
// outside the turns looks at most a second away: 2.05 is 1.05 s after one turn and 3.2 is 1.3 s
// before the next, so it has no speaker and forms its own row. The search only moves forward:
// after a word at 10, one at 1 no longer finds its turn.
INSTANTIATE_TEST_SUITE_P(
    TranscriptBuilder, SpeakerRules,
    testing::Values(
        SpeakerCase{"RenumberedByFirstAppearanceInTime",
                    {{1, 2, "a"}, {6, 7, "b"}, {11, 12, "c"}},
                    {{5, 10, 3}, {0, 5, 7}, {10, 15, 7}},
                    {"a", "b", "c"},
                    {1, 2, 1}},
        SpeakerCase{"EqualStartsKeepStoredOrderForRanking",
                    {{1, 2, "a"}, {6, 7, "b"}},
                    {{5, 8, 9}, {0, 5, 4}, {0, 5, 9}},
                    {"a", "b"},
                    {1, 2}},
        SpeakerCase{"EqualOverlapGoesToTheTurnThatEnteredFirst",
                    {{1, 2, "a"}},
                    {{1, 3, 6}, {0, 2, 5}},
                    {"a"},
                    {1}},
        SpeakerCase{"EqualOverlapWithEqualStartsKeepsStoredOrder",
                    {{1, 2, "a"}},
                    {{0, 5, 4}, {0, 5, 9}},
                    {"a"},
                    {1}},
        SpeakerCase{"GreatestOverlapWins", {{1, 2, "a"}}, {{0, 1.2, 5}, {1, 3, 6}}, {"a"}, {2}},
        SpeakerCase{"SpeakerChangeStartsRowWithoutPause",
                    {{0, 1, "a"}, {1, 2, "b"}, {2, 3, "c"}},
                    {{0, 1, 1}, {1, 3, 2}},
                    {"a", "b c"},
                    {1, 2}},
        SpeakerCase{"WordTouchingATurnAtAnInstantTakesIt",
                    {{0.2, 0.8, "a"}, {1, 2, "b"}, {2, 2.5, "c"}},
                    {{0, 1, 1}, {2.5, 4, 2}},
                    {"a b", "c"},
                    {1, 2}},
        // Turns cover speech only; a word in the pause between them (its times
        // run past the detected speech) takes the nearest turn within a second.
        SpeakerCase{"WordBetweenTurnsTakesTheNearest",
                    {{0.2, 0.8, "a"}, {1.3, 1.6, "b"}, {2.0, 2.3, "c"}},
                    {{0, 1, 1}, {2.5, 4, 2}},
                    {"a b", "c"},
                    {1, 2}},
        SpeakerCase{"WordEquallyNearTwoTurnsTakesTheEarlier",
                    {{0.2, 0.8, "a"}, {1.4, 1.6, "b"}, {2.2, 2.8, "c"}},
                    {{0, 1, 1}, {2, 3, 2}},
                    {"a b", "c"},
                    {1, 2}},
        SpeakerCase{"WordFurtherThanASecondFromEveryTurnHasNoSpeaker",
                    {{0.5, 0.9, "a"}, {2.05, 3.2, "b"}, {3.6, 4.0, "c"}},
                    {{0, 1, 1}, {4.5, 6, 2}},
                    {"a", "b", "c"},
                    {1, std::nullopt, 2}},
        SpeakerCase{"WordBeforeTheFirstTurnTakesItWithinASecond",
                    {{4.0, 4.4, "a"}, {5.0, 5.5, "b"}},
                    {{5.0, 6, 3}},
                    {"a b"},
                    {1}},
        // Japanese tokens may be pieces of a word: a turn edge between pieces
        // spoken without a pause moves to the nearest word boundary, so the
        // word goes whole to the speaker holding most of it.
        SpeakerCase{
            "JapaneseWordCutByATurnEdgeGoesWholeToItsLargerPart",
            {{0.0, 0.5, "これは"}, {0.5, 0.6, "日"}, {0.6, 0.9, "本語"}, {0.9, 1.2, "です"}},
            {{0, 0.6, 1}, {0.6, 2, 2}},
            {"これは", "日本語です"},
            {1, 2},
            "ja-JP"},
        SpeakerCase{"JapaneseWordCutInHalfStaysWithItsFirstPiece",
                    {{1.0, 1.2, "音"}, {1.2, 1.4, "声"}, {1.4, 1.7, "です"}},
                    {{0, 1.2, 1}, {1.2, 3, 2}},
                    {"音声", "です"},
                    {1, 2},
                    "ja-JP"},
        SpeakerCase{
            "JapanesePiecesAcrossAPauseKeepTheirTurns",
            {{0.0, 0.5, "これは"}, {0.5, 0.6, "日"}, {0.85, 1.1, "本語"}, {1.1, 1.4, "です"}},
            {{0, 0.7, 1}, {0.7, 2, 2}},
            {"これは日", "本語です"},
            {1, 2},
            "ja-JP"},
        SpeakerCase{"AnInstantWordInsideATurnIsItsSpeakers",
                    {{0.5, 0.5, "a"}, {1, 1, "b"}, {3.5, 3.5, "c"}},
                    {{0, 2, 4}},
                    {"a b", "c"},
                    {1, std::nullopt}},
        SpeakerCase{"CursorNeverRevisitsPassedTurns",
                    {{10, 11, "later"}, {1, 2, "early"}},
                    {{1, 2, 8}, {10, 11, 9}},
                    {"later", "early"},
                    {2, std::nullopt}}),
    [](const testing::TestParamInfo<SpeakerCase>& info) { return std::string(info.param.name); });

// Speakers were asked for, but there are no turns yet. The rows are still built, and each is
// labelled as undecided instead of going without a label. The full stop after the first word gives
// the two rows.
TEST(TranscriptBuilder, AbsentTurnsGiveRowsWithoutSpeakers) {
    Job job = jobWith("en-US", {{0, 1, "Hello."}, {1.2, 2, "Bye"}});
    job.wantsSpeakers = true;
    const auto rows = buildLines(job);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.speaker, std::nullopt);
        EXPECT_EQ(speakerLabel(job, row.speaker), "話者未判定");
    }
}

// An absent label means that no speaker is shown at all, which differs from an empty string, the
// label of a speaker whose stored name is empty.
struct LabelCase {
    const char* name;
    bool wantsSpeakers;
    std::optional<std::int64_t> speaker;
    std::optional<std::string> label;
};

class SpeakerLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(SpeakerLabels, GivesTheRowLabel) {
    const LabelCase& c = GetParam();
    Job job;
    job.wantsSpeakers = c.wantsSpeakers;
    // Names are keyed by display number. Speaker 3 has an empty one and speaker 2 has no entry, so
    // that the two cases can be told apart.
    job.names = {{1, "佐藤"}, {3, ""}};
    EXPECT_EQ(speakerLabel(job, c.speaker), c.label);
}

// The wish for speakers is decided first: without it even the named speaker 1 gets no label. After
// that a missing speaker gives the undecided text, a stored name is used as it is, and other
// numbers are appended to the default word, as for 2 and 12.
INSTANTIATE_TEST_SUITE_P(
    TranscriptBuilder, SpeakerLabels,
    testing::Values(LabelCase{"NoLabelWithoutSpeakerSeparation", false, 1, std::nullopt},
                    LabelCase{"NoLabelWithoutSpeakerSeparationOrSpeaker", false, std::nullopt,
                              std::nullopt},
                    LabelCase{"MissingSpeaker", true, std::nullopt, "話者未判定"},
                    LabelCase{"NamedSpeaker", true, 1, "佐藤"},
                    LabelCase{"EmptyNameIsStillAName", true, 3, ""},
                    LabelCase{"UnnamedSpeakerGetsNumber", true, 2, "話者2"},
                    LabelCase{"MultiDigitNumber", true, 12, "話者12"}),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kotovane
