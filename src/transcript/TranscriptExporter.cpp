#include "transcript/TranscriptExporter.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "transcript/Clock.h"
#include "transcript/TextOutput.h"
#include "transcript/TranscriptBuilder.h"

namespace kotovane::TranscriptExporter {

namespace {

// round(seconds * 1000), halves away from zero; negative and NaN give 0, and values beyond
// the 64-bit range saturate.
std::int64_t milliseconds(double seconds) noexcept {
    const double scaled = std::round(seconds * 1000.0);
    if (!(scaled > 0)) return 0;
    if (scaled >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(scaled);
}

void appendSrtTime(std::string& out, double seconds) {
    const std::int64_t m = milliseconds(seconds);
    text::appendClock(out, m / 1000);
    out.push_back(',');
    text::appendDecimal(out, static_cast<std::uint64_t>(m % 1000), 3);
}

}  // namespace

std::string exportText(const Job& job, ExportKind kind) {
    const std::vector<TranscriptLine> rows = TranscriptBuilder::buildLines(job);
    const bool srt = kind == ExportKind::srt;

    std::size_t estimate = 1;
    for (const TranscriptLine& row : rows) {
        estimate += row.text.size() + (srt ? 40 : 13) + (job.wantsSpeakers ? 20 : 0);
    }
    std::string out;
    out.reserve(estimate);

    std::uint64_t number = 0;
    for (const TranscriptLine& row : rows) {
        if (number > 0) out.append(srt ? "\n\n" : "\n");
        ++number;
        if (srt) {
            text::appendDecimal(out, number);
            out.push_back('\n');
            appendSrtTime(out, row.start);
            out.append(" --> ");
            appendSrtTime(out, row.end);
            out.push_back('\n');
        } else {
            out.push_back('[');
            appendClockString(out, row.start);
            out.append("] ");
        }
        if (job.wantsSpeakers) {
            text::appendSpeakerLabel(out, job, row.speaker);
            out.append("： ");
        }
        out.append(row.text);
    }
    out.push_back('\n');
    return out;
}

}  // namespace kotovane::TranscriptExporter
