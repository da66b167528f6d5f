// The application's one clock format: "HH:MM:SS" of whole seconds.
//
// Pure functions, callable from any thread; they throw only std::bad_alloc.
#pragma once

#include <string>

namespace kotovane {

// Hours, minutes and seconds of the whole seconds (truncated toward zero) as
// "%02d:%02d:%02d"; hours are not limited to two digits (360000 gives "100:00:00").
// Negative values and NaN give "00:00:00"; +infinity and values of 2^63 seconds and more
// saturate at 2^63 - 1 seconds.
std::string clockString(double seconds);

// Appends clockString(seconds) to `out`.
void appendClockString(std::string& out, double seconds);

}  // namespace kotovane
