// What the recogniser and its decoder process say to each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/DecoderProtocol.h"

namespace kotovane {
namespace {

// Collects what replayAnswer hands over. If it throws, the results gathered so far are lost with
// the vector, so the tests of failures look only at the exception.
std::vector<RecognitionResult> replay(const std::string& answer) {
    std::vector<RecognitionResult> results;
    replayAnswer(answer, "/work/chunk-3.wav",
                 [&](const RecognitionResult& result) { results.push_back(result); });
    return results;
}

TEST(DecoderProtocol, ResultsArriveExactlyAsTheDecoderMadeThem) {
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so a text form with too few digits would come
    // back as another number.
    RecognitionResult first;
    first.range = {0.1 + 0.2, 301.23456789012345};
    first.runs = {{"hello", RecognizedRange{0.1 + 0.2, 1.0 / 3.0}},
                  {" world", RecognizedRange{1e-7, 301.23456789012345}}};
    RecognitionResult second;
    second.range = {600, 600.01};
    second.runs = {{"again", RecognizedRange{600, 600.01}}, {"", std::nullopt}};
    std::string answer;
    appendResult(answer, first);
    appendResult(answer, second);
    // Without this closing mark the answer would count as cut short, however complete its results
    // are.
    answer += kSegmentDone;

    const std::vector<RecognitionResult> results = replay(answer);
    ASSERT_EQ(results.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const RecognitionResult& sent = i == 0 ? first : second;
        // Exact equality is meant: a tolerance would hide digits lost on the way.
        EXPECT_EQ(results[i].range.start, sent.range.start);
        EXPECT_EQ(results[i].range.end, sent.range.end);
        ASSERT_EQ(results[i].runs.size(), sent.runs.size());
        for (std::size_t k = 0; k < sent.runs.size(); ++k) {
            EXPECT_EQ(results[i].runs[k].text, sent.runs[k].text);
            ASSERT_EQ(results[i].runs[k].range.has_value(), sent.runs[k].range.has_value());
            if (sent.runs[k].range) {
                EXPECT_EQ(results[i].runs[k].range->start, sent.runs[k].range->start);
                EXPECT_EQ(results[i].runs[k].range->end, sent.runs[k].range->end);
            }
        }
    }
    // The mark alone is a valid answer with no results, unlike an empty string, which is broken.
    EXPECT_TRUE(replay(std::string(kSegmentDone)).empty());
}

TEST(DecoderProtocol, TheDecodersFailureIsItsMessage) {
    try {
        // The failure still counts after a complete result. The line break inside the path arrives
        // as a space, which keeps the message on one line.
        replay("R 0 1\nW 0 1 a\nE\n" + segmentFailure("音声ファイルを読み込めません: /x\n.wav"));
        FAIL() << "no error";
    } catch (const BrokenAnswer& error) {
        // This handler stands first so that a broken answer fails the test even if BrokenAnswer is
        // a kind of PlatformError.
        FAIL() << error.what();
    } catch (const PlatformError& error) {
        EXPECT_STREQ(error.what(), "音声ファイルを読み込めません: /x .wav");
    }
}

// The cases cover a missing end of result or closing mark, a last line without its line break,
// words or an end outside a result, a result opened inside another, bad or surplus fields, an
// unknown or empty line, and data after the closing mark.
TEST(DecoderProtocol, AnswersCutShortOrGarbledNameTheFile) {
    for (const char* answer :
         {"", "R 0 1\n", "R 0 1\nW 0 1 a\nE\n", "R 0 1\nW 0 1 a\nD\n", "R 0 1\nE\nD",
          "W 0 1 a\nD\n", "E\nD\n", "R 0 1\nR 0 1\nE\nD\n", "R x 1\nE\nD\n", "R 0 1 2\nE\nD\n",
          "Q\nD\n", "D\nR 0 1\nE\nD\n", "\nD\n"}) {
        EXPECT_THROW(
            try { replay(answer); } catch (const BrokenAnswer& error) {
                EXPECT_NE(std::string(error.what()).find("/work/chunk-3.wav"), std::string::npos);
                // Rethrown so that EXPECT_THROW still sees the type.
                throw;
            },
            BrokenAnswer)
            << testing::PrintToString(std::string(answer));
    }
}

TEST(DecoderProtocol, RequestsCarryTheRangeTheWorkTheTurnAndAnyPath) {
    // The path comes after the four numbers and runs to the end of the request, so its spaces need
    // no escaping.
    const SegmentRequest sent{
        {4800000, 640000}, "/tmp/io.github.kotovane Kotovane-1/chunk 0.wav", 3712, 41};
    const std::optional<SegmentRequest> received = decodeRequest(encodeRequest(sent));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->range, sent.range);
    EXPECT_EQ(received->wav, sent.wav);
    EXPECT_EQ(received->work, sent.work);
    EXPECT_EQ(received->turn, sent.turn);
    // Each number must be there, unsigned and set off by one space, and the path must not be
    // empty. A minus sign needs its own check, since common unsigned parsers accept it and wrap
    // around.
    for (const char* bad :
         {"", "1", "1 2", "1 2 ", "1 2 3", "1 2 3 ", "1 2 3 4", "1 2 3 4 ", "x 2 3 4 /a",
          "1 -2 3 4 /a", "1 2 -3 4 /a", "1 2 3 -4 /a", "1  2 3 4 /a", "1 2 3 /a"}) {
        EXPECT_FALSE(decodeRequest(bad)) << bad;
    }
}

// A free decoder serves the window of the lowest turn waiting, whenever its requests
// came; of that window's, the costliest among the first `horizon`, the earliest of
// equals. A cheap request of the earliest window is never passed over for costlier ones
// of later windows.
TEST(DecoderProtocol, TheEarliestWindowsCostliestWaitingRequestStartsNext) {
    struct Case {
        std::vector<WaitingRequest> waiting;  // {turn, work} in arrival order
        std::size_t horizon;
        // An index into waiting, not a turn.
        std::size_t expected;
    };
    // In the last case turn 0 has its requests at indexes 1, 3 and 4. A horizon of 2 admits the
    // first two, with work 1 and 2, so index 3 wins; counting all requests would have stopped at
    // index 1.
    for (const Case& c : {
             Case{{{0, 5}}, 4, 0},
             Case{{{0, 3}, {0, 9}, {0, 4}}, 4, 1},
             Case{{{0, 3}, {0, 9}, {0, 4}, {0, 20}}, 3, 1},  // 20 lies beyond the horizon
             Case{{{0, 7}, {0, 7}, {0, 2}}, 3, 0},
             Case{{{0, 1}, {0, 2}, {0, 30}}, 0, 0},   // a horizon of nothing is one
             Case{{{1, 50}, {1, 40}, {0, 2}}, 8, 2},  // the earlier window came last
             Case{{{0, 1}, {1, 50}, {1, 60}}, 3, 0},  // its last, cheap one first
             Case{{{3, 9}, {2, 1}, {5, 90}, {2, 4}}, 8, 3},
             // The horizon counts the requests of the earliest window only.
             Case{{{1, 99}, {0, 1}, {1, 99}, {0, 2}, {0, 3}}, 2, 3},
         }) {
        std::string shown;
        for (const WaitingRequest& w : c.waiting)
            shown += "{" + std::to_string(w.turn) + "," + std::to_string(w.work) + "} ";
        EXPECT_EQ(nextRequest(c.waiting, c.horizon), c.expected)
            << shown << "horizon " << c.horizon;
    }
}

TEST(DecoderProtocol, TheDecodersLookAheadOnlyAsFarAsKeepsThemBusy) {
    struct Case {
        std::vector<TurnRequests> windows;  // {turn, requests sent}, not yet done, in turn order
        std::size_t decoders;
        // A turn number, not a position in windows: turns may have gaps.
        WorkTurn expected;
        const char* why;
    };
    // The expected values fit one rule: a window is in reach while fewer than twice as many
    // requests as decoders lie before it, and the second window always is. With 4 decoders the
    // limit is 8: turns 3, 5 and 6 have 0, 3 and 6 before them, turn 7 has 9, so the answer is 6.
    for (const Case& c : {
             Case{{{4, 10}}, 15, 4, "one window"},
             Case{{{0, 10}, {1, 10}, {2, 10}, {3, 10}}, 15, 2, "an hour: three windows"},
             Case{{{0, 10}, {1, 10}, {2, 10}}, 1, 1, "one decoder: the next window still"},
             Case{{{0, 1}, {1, 10}, {2, 10}}, 2, 1, "a short window first: still two"},
             Case{{{3, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}},
                  4,
                  6,
                  "short recordings of a batch: until eight requests lie before"},
             Case{{{0, 40}, {1, 2}, {2, 2}}, 15, 1, "a long first window"},
         }) {
        EXPECT_EQ(lastTurnInReach(c.windows, c.decoders), c.expected) << c.why;
    }
}

}  // namespace
}  // namespace kotovane
