/*
 * Turns a time in seconds into a non-negative whole count, which text::appendClock formats;
 * clockString wraps appendClockString.
 */
#include "transcript/Clock.h"

#include <cstdint>
#include <limits>

#include "transcript/TextOutput.h"

namespace kotovane {

namespace {

std::int64_t wholeSeconds(double seconds) noexcept {
    if (!(seconds > 0)) return 0;  // negative, zero and NaN
    // The literal is 2^63; casting a double that large to int64_t would be undefined behaviour.
    if (seconds >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds);  // truncates toward zero
}

}  // namespace

void appendClockString(std::string& out, double seconds) {
    text::appendClock(out, wholeSeconds(seconds));
}

std::string clockString(double seconds) {
    std::string out;
    appendClockString(out, seconds);
    return out;
}

}  // namespace kotovane
