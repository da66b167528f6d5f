// Sentences from the decoder's lower-case words: capitals and full stops at pauses and
// utterance ends, "I" and its contractions.
#include "speech/Sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kotovane {
namespace {

struct Timed {
    const char* text;
    double start, end;
};

// Each word after the first carries its own leading space, as joined relies on: it adds no
// separators. Capitalising therefore has to look past that space.
std::vector<RecognizedRun> runsOf(const std::vector<Timed>& words) {
    std::vector<RecognizedRun> runs;
    for (const Timed& w : words) {
        runs.push_back(
            {std::string(runs.empty() ? "" : " ") + w.text, RecognizedRange{w.start, w.end}});
    }
    return runs;
}

std::string joined(const std::vector<RecognizedRun>& runs) {
    std::string text;
    for (const RecognizedRun& run : runs) text += run.text;
    return text;
}

TEST(Sentences, CapitalsAndFullStopsFollowPausesAndUtteranceEnds) {
    struct Case {
        const char* name;
        std::vector<Timed> words;
        bool startsSentence, endsSentence;
        const char* text;
    };
    // A gap of 0.5 s, from 0.5 to 1.0, ends a sentence, while 0.4 s, from 0.5 to 0.9, does not.
    // With startsSentence false the first word keeps its lower case; with endsSentence false no
    // full stop follows the last. "i", "i'm" and "i've" are capitalised anywhere, but "in" and
    // "ice" are not. A word starting with an apostrophe is left alone, so "'tis" does not become
    // "'Tis".
    for (const Case& c : std::vector<Case>{
             {"OneSentence",
              {{"he", 0, 0.2}, {"was", 0.2, 0.4}, {"here", 0.4, 0.7}},
              true,
              true,
              "He was here."},
             {"CutForLengthLeavesTheSentenceOpen",
              {{"and", 0, 0.2}, {"then", 0.2, 0.4}},
              true,
              false,
              "And then"},
             {"AfterACutTheSentenceGoesOn",
              {{"our", 0, 0.2}, {"good", 0.2, 0.4}},
              false,
              true,
              "our good."},
             {"APauseInsideEndsASentence",
              {{"thank", 0, 0.3}, {"you", 0.3, 0.5}, {"what", 1.0, 1.2}, {"next", 1.2, 1.5}},
              true,
              true,
              "Thank you. What next."},
             {"AShortGapDoesNot",
              {{"thank", 0, 0.3}, {"you", 0.3, 0.5}, {"for", 0.9, 1.0}},
              true,
              true,
              "Thank you for."},
             {"FirstPerson",
              {{"so", 0, 0.2},
               {"i", 0.2, 0.3},
               {"think", 0.3, 0.5},
               {"i'm", 0.5, 0.7},
               {"in", 0.7, 0.8},
               {"i've", 0.8, 1.0},
               {"ice", 1.0, 1.2}},
              true,
              true,
              "So I think I'm in I've ice."},
             {"DigitsAndApostrophesStayAsTheyAre",
              {{"'tis", 0, 0.2}, {"nine", 0.2, 0.4}},
              true,
              true,
              "'tis nine."},
         }) {
        std::vector<RecognizedRun> runs = runsOf(c.words);
        // Rewrites the runs in place, so the text and the times below are read from the same
        // vector.
        writeAsSentences(runs, c.startsSentence, c.endsSentence);
        EXPECT_EQ(joined(runs), c.text) << c.name;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            // Indexing words by k needs one run per word, in the same order, with its optional
            // range still set.
            EXPECT_EQ(runs[k].range->start, c.words[k].start) << c.name;  // times stay
        }
    }
}

}  // namespace
}  // namespace kotovane
