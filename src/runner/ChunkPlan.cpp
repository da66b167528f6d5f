/*
 * Cuts the source time from checkpoint to length into adjoining windows, each with a margin to
 * decode around it, then keeps only the words a window owns and words the progress messages from
 * window bounds.
 */
#include "runner/ChunkPlan.h"

#include <algorithm>

#include "runner/TranscriptionRunner.h"
#include "transcript/Clock.h"

namespace kotovane {

std::vector<ChunkWindow> planWindows(double checkpoint, double length) {
    std::vector<ChunkWindow> windows;
    // Negated so that a NaN on either side also yields no windows.
    if (!(checkpoint < length)) return windows;
    for (double cursor = checkpoint;;) {
        ChunkWindow window;
        window.cursor = cursor;
        window.chunkEnd = std::min(cursor + TranscriptionRunner::chunkLength, length);
        window.extractStart = std::max(cursor - TranscriptionRunner::chunkMargin, 0.0);
        window.extractEnd = std::min(window.chunkEnd + TranscriptionRunner::chunkMargin, length);
        window.isLast = window.chunkEnd == length;
        windows.push_back(window);
        // The same sum as in chunkEnd, so the loop ends exactly at the window whose isLast is set.
        if (!(cursor + TranscriptionRunner::chunkLength < length)) break;
        cursor += TranscriptionRunner::chunkLength;
    }
    return windows;
}

std::vector<Word> selectWords(const std::vector<Word>& words, const ChunkWindow& window) {
    std::vector<Word> kept;
    for (const Word& word : words) {
        const double midpoint = (word.start + word.end) * 0.5;
        // Margins let two neighbouring windows recognise the same word; the half-open test keeps
        // it once. With a boundary at 30, a word from 29.5 to 30.5 has midpoint 30 and goes to the
        // later window.
        if (window.cursor <= midpoint && (window.isLast || midpoint < window.chunkEnd)) {
            kept.push_back(word);
        }
    }
    return kept;
}

std::string windowMessage(const ChunkWindow& window) {
    std::string message;
    appendClockString(message, window.cursor);
    message += " \u301C ";
    appendClockString(message, window.chunkEnd);
    message += " を文字起こし中";
    return message;
}

std::string windowsMessage(const ChunkWindow& first, const ChunkWindow& last, std::size_t count) {
    std::string message = std::to_string(count) + " 区間を同時に文字起こし中（";
    appendClockString(message, first.cursor);
    message += " \u301C ";
    appendClockString(message, last.chunkEnd);
    message += "）";
    return message;
}

}  // namespace kotovane
