#include "runner/WindowPlan.h"

#include <algorithm>
#include <cmath>

#include "runner/TranscriptionRunner.h"

namespace kotovane {

namespace {

constexpr double kLength = TranscriptionRunner::windowLength;

// Whether another window follows window index.
bool followed(double checkpoint, double length, double index) {
    return checkpoint + index * kLength + kLength < length;
}

}  // namespace

std::size_t windowCount(double checkpoint, double length) {
    if (!(checkpoint < length)) return 0;
    const double span = (length - checkpoint) / kLength;
    // Beyond what a count can hold there is no plan worth making.
    if (!(span < 1e18)) return 0;
    // The estimate is off by at most one either way; the rule itself decides.
    auto last = static_cast<std::size_t>(std::max(std::ceil(span) - 1.0, 0.0));
    while (last > 0 && !followed(checkpoint, length, static_cast<double>(last - 1))) --last;
    while (followed(checkpoint, length, static_cast<double>(last))) ++last;
    return last + 1;
}

SourceWindow windowAt(double checkpoint, double length, std::size_t index) {
    SourceWindow window;
    window.cursor = checkpoint + static_cast<double>(index) * kLength;
    window.end = std::min(window.cursor + kLength, length);
    window.extractStart = std::max(window.cursor - TranscriptionRunner::windowMargin, 0.0);
    window.extractEnd = std::min(window.end + TranscriptionRunner::windowMargin, length);
    window.isLast = window.end == length;
    return window;
}

std::vector<Word> selectWords(const std::vector<Word>& words, const SourceWindow& window) {
    std::vector<Word> kept;
    for (const Word& word : words) {
        const double midpoint = (word.start + word.end) * 0.5;
        if (window.cursor <= midpoint && (window.isLast || midpoint < window.end)) {
            kept.push_back(word);
        }
    }
    return kept;
}

}  // namespace kotovane
