// Corrections of rows: the words a corrected text becomes, their times, the rows built
// from them, a speaker given to a row, and applying and reverting against a changed job.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptEdit.h"

namespace kotovane {
namespace {

Job jobOf(std::string language, std::vector<Word> words,
          std::optional<std::vector<SpeakerTurn>> turns = std::nullopt) {
    Job job;
    job.language = std::move(language);
    job.length = 60;
    job.checkpoint = 60;
    job.words = std::move(words);
    job.wantsSpeakers = turns.has_value();
    job.turns = std::move(turns);
    return job;
}

// Three rows: [0, 2) "good morning.", [4, 6) "how are you.", [8, 9) "fine."
Job english() {
    return jobOf("en-US", {{0, 1, "good"},
                           {1, 2, "morning."},
                           {4, 5, "how"},
                           {5, 5.5, "are"},
                           {5.5, 6, "you."},
                           {8, 9, "fine."}});
}

std::vector<std::string> texts(const std::vector<TranscriptLine>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.text);
    return out;
}

struct CorrectionCase {
    const char* name;
    std::string language;
    std::string corrected;           // the new text of row 1
    std::vector<std::string> words;  // the words it becomes
};

class Corrections : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(Corrections, TheRowShowsTheTextAndItsWordsSpanTheRowInOrder) {
    const CorrectionCase& c = GetParam();
    Job job = english();
    job.language = c.language;
    const auto before = TranscriptBuilder::buildLines(job);
    const auto edit = TranscriptEdit::correctRow(job, before[1], c.corrected);
    ASSERT_TRUE(edit);
    ASSERT_TRUE(TranscriptEdit::apply(job, *edit));

    std::vector<std::string> words;
    for (const Word& word : edit->after) words.push_back(word.text);
    EXPECT_EQ(words, c.words);
    // The row keeps its time range; the words follow each other without a gap.
    EXPECT_DOUBLE_EQ(edit->after.front().start, 4);
    EXPECT_DOUBLE_EQ(edit->after.back().end, 6);
    for (std::size_t i = 1; i < edit->after.size(); ++i) {
        EXPECT_DOUBLE_EQ(edit->after[i].start, edit->after[i - 1].end);
        EXPECT_LT(edit->after[i].start, edit->after[i].end);
    }
    const auto after = TranscriptBuilder::buildLines(job);
    ASSERT_EQ(after.size(), 3u);  // the other rows neither merge with it nor split it
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1].text, c.corrected);
    EXPECT_EQ(after[2].text, before[2].text);
    EXPECT_DOUBLE_EQ(after[1].start, 4);
    EXPECT_DOUBLE_EQ(after[1].end, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Edit, Corrections,
    ::testing::Values(
        CorrectionCase{
            "LatinAtSpaces", "en-US", "Who are you, then?", {"Who", " are", " you,", " then?"}},
        // Short enough, and with sentence ends inside, it still stays one row.
        CorrectionCase{"SentencesStayOneRow", "en-US", "Hi. Yes.", {"Hi.", " Yes."}},
        CorrectionCase{"OneWord", "en-US", "Hello", {"Hello"}},
        // Japanese has no spaces: ICU's words, punctuation kept with the word before.
        CorrectionCase{
            "JapaneseByWords", "ja-JP", "今日は晴れです。", {"今日", "は", "晴れ", "です。"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Edit, UnchangedTextMakesNoEditAndEmptyTextRemovesTheRow) {
    Job job = english();
    const auto rows = TranscriptBuilder::buildLines(job);
    EXPECT_FALSE(TranscriptEdit::correctRow(job, rows[1], "  how are you. "));

    const auto removal = TranscriptEdit::correctRow(job, rows[1], " ");
    ASSERT_TRUE(removal);
    ASSERT_TRUE(TranscriptEdit::apply(job, *removal));
    EXPECT_EQ(texts(TranscriptBuilder::buildLines(job)),
              (std::vector<std::string>{"good morning.", "fine."}));
}

TEST(Edit, ALongCorrectionStaysOneRowAndTheNextRowDoesNotJoinAShortenedOne) {
    // Without pauses: the rows are cut only by their length.
    std::vector<Word> words;
    for (int i = 0; i < 60; ++i) words.push_back({i * 0.1, i * 0.1 + 0.1, "word"});
    Job job = jobOf("en-US", words);
    const auto rows = TranscriptBuilder::buildLines(job);
    ASSERT_GE(rows.size(), 2u);
    const std::size_t count = rows.size();

    const auto shortened = TranscriptEdit::correctRow(job, rows[0], "short");
    ASSERT_TRUE(shortened && TranscriptEdit::apply(job, *shortened));
    const auto afterShort = TranscriptBuilder::buildLines(job);
    ASSERT_EQ(afterShort.size(), count);
    EXPECT_EQ(afterShort[0].text, "short");
    EXPECT_EQ(afterShort[1].text, rows[1].text);

    const std::string longText(300, 'x');
    const auto lengthened = TranscriptEdit::correctRow(job, afterShort[0], longText);
    ASSERT_TRUE(lengthened && TranscriptEdit::apply(job, *lengthened));
    const auto afterLong = TranscriptBuilder::buildLines(job);
    ASSERT_EQ(afterLong.size(), count);
    EXPECT_EQ(afterLong[0].text, longText);
}

TEST(Edit, ARowTakesAnotherSpeakerAndKeepsItThroughACorrection) {
    // Speaker 1 (raw 7) speaks first, speaker 2 (raw 3) after.
    Job job = english();
    job.wantsSpeakers = true;
    job.turns = std::vector<SpeakerTurn>{{0, 3, 7}, {3, 10, 3}};
    auto rows = TranscriptBuilder::buildLines(job);
    ASSERT_EQ(rows[1].speaker, 2);
    EXPECT_FALSE(TranscriptEdit::reassignSpeaker(job, rows[1], 2));

    const auto moved = TranscriptEdit::reassignSpeaker(job, rows[1], 1);
    ASSERT_TRUE(moved && TranscriptEdit::apply(job, *moved));
    rows = TranscriptBuilder::buildLines(job);
    ASSERT_EQ(rows.size(), 3u);  // it does not merge into the row before
    EXPECT_EQ(rows[0].speaker, 1);
    EXPECT_EQ(rows[1].speaker, 1);
    EXPECT_EQ(rows[1].text, "how are you.");
    EXPECT_EQ(rows[2].speaker, 2);
    for (std::size_t k = 2; k < 5; ++k) {  // the words keep their times
        EXPECT_EQ(job.words[k].start, english().words[k].start);
        EXPECT_EQ(job.words[k].text, english().words[k].text);
    }

    const auto corrected = TranscriptEdit::correctRow(job, rows[1], "who are you?");
    ASSERT_TRUE(corrected && TranscriptEdit::apply(job, *corrected));
    EXPECT_EQ(TranscriptBuilder::buildLines(job)[1].speaker, 1);
}

TEST(Edit, ApplyAndRevertRestoreTheWordsAndRefuseAChangedJob) {
    const Job original = english();
    Job job = original;
    const auto rows = TranscriptBuilder::buildLines(job);
    const auto edit = TranscriptEdit::correctRow(job, rows[0], "Good evening.");
    ASSERT_TRUE(edit);
    ASSERT_TRUE(TranscriptEdit::apply(job, *edit));
    const Job edited = job;
    EXPECT_FALSE(TranscriptEdit::apply(job, *edit));  // its words are gone
    EXPECT_EQ(job, edited);
    ASSERT_TRUE(TranscriptEdit::revert(job, *edit));
    EXPECT_EQ(job, original);
    EXPECT_FALSE(TranscriptEdit::revert(job, *edit));
    EXPECT_EQ(job, original);
}

}  // namespace
}  // namespace kotovane

namespace kotovane {
namespace {

// The rows as subtitles: each edit gives the rows worked out by hand, the builder keeps
// them against its own rules (pauses, sentence ends), words a later run appends leave
// them as they are, and reverting gives back the rows there were.
struct SubtitleCase {
    const char* name;
    std::function<std::optional<TranscriptEdit::WordsEdit>(const Job&,
                                                           const std::vector<TranscriptLine>&)>
        edit;
    // "text [start, end)" per row; empty: the edit is refused.
    std::vector<std::string> rows;
};

std::string shown(const TranscriptLine& row) {
    char range[64];
    std::snprintf(range, sizeof range, " [%g, %g)", row.start, row.end);
    return row.text + range;
}

class SubtitleEdits : public ::testing::TestWithParam<SubtitleCase> {};

TEST_P(SubtitleEdits, GiveTheRowsWorkedOutAndRevertToTheOldOnes) {
    const SubtitleCase& c = GetParam();
    Job job = std::string(c.name).starts_with("Japanese")
                  ? jobOf("ja-JP", {{0, 1, "今日は"}, {1, 1.5, "晴れ"}, {1.5, 2, "です。"}})
                  : english();
    const auto old = TranscriptBuilder::buildLines(job);
    const auto edit = c.edit(job, old);
    if (c.rows.empty()) {
        EXPECT_FALSE(edit);
        return;
    }
    ASSERT_TRUE(edit);
    ASSERT_TRUE(TranscriptEdit::apply(job, *edit));
    std::vector<std::string> rows;
    for (const auto& row : TranscriptBuilder::buildLines(job)) rows.push_back(shown(row));
    EXPECT_EQ(rows, c.rows);
    // A run appending words after the last saved window leaves the rows made by hand.
    Job appended = job;
    appended.words.push_back({9.2, 9.5, "more"});
    const auto after = TranscriptBuilder::buildLines(appended);
    ASSERT_GE(after.size(), rows.size());
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(shown(after[i]), rows[i]);
    ASSERT_TRUE(TranscriptEdit::revert(job, *edit));
    EXPECT_EQ(TranscriptBuilder::buildLines(job), old);
}

using Rows = std::vector<TranscriptLine>;
INSTANTIATE_TEST_SUITE_P(
    Rows, SubtitleEdits,
    ::testing::Values(
        SubtitleCase{"SplitBetweenWordsKeepsTheirTimes",
                     [](const Job& job, const Rows& rows) {
                         return TranscriptEdit::splitRow(job, rows[1], "how are you.", 7);
                     },
                     {"good morning. [0, 2)", "how are [4, 5.5)", "you. [5.5, 6)", "fine. [8, 9)"}},
        SubtitleCase{"SplitOfACorrectedTextSharesTheTimeByLength",
                     [](const Job& job, const Rows& rows) {
                         // 7 and 8 characters: the cut at 4 + 2 * 7 / 15.
                         return TranscriptEdit::splitRow(job, rows[1], "how are you all.", 8);
                     },
                     {"good morning. [0, 2)", "how are [4, 4.93333)", "you all. [4.93333, 6)",
                      "fine. [8, 9)"}},
        SubtitleCase{"JapaneseSplitAfterAWord",
                     [](const Job& job, const Rows& rows) {
                         return TranscriptEdit::splitRow(job, rows[0], "今日は晴れです。", 9);
                     },
                     {"今日は [0, 1)", "晴れです。 [1, 2)"}},
        SubtitleCase{"SplitAtAnEndIsRefused",
                     [](const Job& job, const Rows& rows) {
                         return TranscriptEdit::splitRow(job, rows[1], "how are you.", 0);
                     },
                     {}},
        SubtitleCase{"MergeOverAPauseAndASentenceEnd",
                     [](const Job& job, const Rows& rows) {
                         return TranscriptEdit::mergeRows(job, rows[0], rows[1]);
                     },
                     {"good morning. how are you. [0, 6)", "fine. [8, 9)"}},
        SubtitleCase{"RetimeMovesTheRow",
                     [](const Job& job, const Rows& rows) {
                         return TranscriptEdit::retimeRow(job, rows[2], 7.5, 9.5);
                     },
                     {"good morning. [0, 2)", "how are you. [4, 6)", "fine. [7.5, 9.5)"}},
        SubtitleCase{"RetimeToNothingIsRefused",
                     [](const Job& job, const Rows& rows) {
                         return TranscriptEdit::retimeRow(job, rows[2], 9, 9);
                     },
                     {}},
        SubtitleCase{"InsertForMissedSpeech",
                     [](const Job& job, const Rows& rows) {
                         return TranscriptEdit::insertRow(job, &rows[0], "and hello", 2.5, 3.5);
                     },
                     {"good morning. [0, 2)", "and hello [2.5, 3.5)", "how are you. [4, 6)",
                      "fine. [8, 9)"}},
        SubtitleCase{"InsertWithoutTextIsRefused",
                     [](const Job& job, const Rows&) {
                         return TranscriptEdit::insertRow(job, nullptr, "  ", 0, 1);
                     },
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Several rows corrected at once (a replacement over the transcript) are one edit: the
// rows between stay as they were, each corrected row stays a row of its own, and one
// revert gives back all of them.
TEST(SubtitleEdits, SeveralRowsCorrectedAtOnceAreOneEdit) {
    Job job = english();
    const auto rows = TranscriptBuilder::buildLines(job);
    const auto edit = TranscriptEdit::correctRows(
        job, {{rows[0], "good evening."}, {rows[1], "how are you."}, {rows[2], "evening."}});
    ASSERT_TRUE(edit);
    ASSERT_TRUE(TranscriptEdit::apply(job, *edit));
    EXPECT_EQ(texts(TranscriptBuilder::buildLines(job)),
              (std::vector<std::string>{"good evening.", "how are you.", "evening."}));
    EXPECT_EQ(job.words[2].text, "how");  // the unchanged row keeps its words
    ASSERT_TRUE(TranscriptEdit::revert(job, *edit));
    EXPECT_EQ(TranscriptBuilder::buildLines(job), rows);
    EXPECT_FALSE(TranscriptEdit::correctRows(job, {{rows[1], "how are you."}}));
}

// A retimed row's words keep their order and share its new range as they shared the old.
TEST(SubtitleEdits, RetimeStretchesTheWordsInProportion) {
    Job job = english();
    const auto rows = TranscriptBuilder::buildLines(job);
    const auto edit = TranscriptEdit::retimeRow(job, rows[1], 3, 7);  // [4, 6) twice as long
    ASSERT_TRUE(edit);
    std::vector<std::pair<double, double>> times;
    for (const Word& word : edit->after) times.emplace_back(word.start, word.end);
    EXPECT_EQ(times, (std::vector<std::pair<double, double>>{{3, 5}, {5, 6}, {6, 7}}));
}

}  // namespace
}  // namespace kotovane
