/*
 * Checks validateTurns with a table: each row gives turns and a recording length and lists the
 * turns that must come back, in order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

#include "speakers/DiarizationRunner.h"

namespace kotovane {
namespace {

// Lets the table hold times that are no real position in a recording.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct ValidateCase {
    const char* name;
    std::vector<SpeakerTurn> turns;
    // In the same unit as the turns' start and end.
    double length;
    std::vector<SpeakerTurn> expected;
};

std::ostream& operator<<(std::ostream& os, const ValidateCase& c) {
    return os << c.name;
}

class ValidateTurns : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTurns, KeepsTurnsInsideTheRecording) {
    EXPECT_EQ(validateTurns(GetParam().turns, GetParam().length), GetParam().expected);
}

// A finite end beyond the length is clipped, but an infinite one drops the turn: {0, inf} does not
// become {0, 15}. In the mixed row {4, 4} goes for having no length, {2, 30} becomes {2, 15}, and
// the rest stay unsorted, with their speaker numbers 9, 5 and 9.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateTurns,
    ::testing::Values(ValidateCase{"EndClippedToLength", {{10, 20, 1}}, 15, {{10, 15, 1}}},
                      ValidateCase{"StartAtLengthDropped", {{15, 16, 1}}, 15, {}},
                      ValidateCase{"StartAtZeroKept", {{0, 1, 1}}, 15, {{0, 1, 1}}},
                      ValidateCase{"NegativeStartDropped", {{-0.5, 1, 1}}, 15, {}},
                      ValidateCase{"EqualStartAndEndDropped", {{3, 3, 1}}, 15, {}},
                      ValidateCase{"ReversedDropped", {{5, 4, 1}}, 15, {}},
                      ValidateCase{"NonFiniteDropped",
                                   {{nan, 1, 1}, {0, nan, 1}, {inf, inf, 1}, {0, inf, 1}},
                                   15,
                                   {}},
                      ValidateCase{"SpeakerNumbersAndOrderKept",
                                   {{8, 9, 9}, {0, 2, 5}, {4, 4, 1}, {2, 30, 9}},
                                   15,
                                   {{8, 9, 9}, {0, 2, 5}, {2, 15, 9}}},
                      ValidateCase{"EmptyStaysEmpty", {}, 15, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kotovane
