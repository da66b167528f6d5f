#include "transcript/TranscriptExporter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "store/JsonWriter.h"
#include "transcript/Clock.h"
#include "transcript/Cues.h"
#include "transcript/TextOutput.h"
#include "transcript/TranscriptBuilder.h"
#include "transcript/UnicodeText.h"

namespace kotovane {

namespace {
constexpr ExportKind kKinds[] = {ExportKind::srt, ExportKind::txt, ExportKind::vtt,
                                 ExportKind::json};
}

std::string_view exportKindName(ExportKind kind) noexcept {
    switch (kind) {
        case ExportKind::srt:
            return "srt";
        case ExportKind::vtt:
            return "vtt";
        case ExportKind::json:
            return "json";
        case ExportKind::txt:
            break;
    }
    return "txt";
}

std::optional<ExportKind> parseExportKind(std::string_view name) noexcept {
    for (ExportKind kind : kKinds) {
        if (exportKindName(kind) == name) return kind;
    }
    return std::nullopt;
}

}  // namespace kotovane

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

// "HH:MM:SS" then the separator and the milliseconds: "," for SRT, "." for WebVTT.
void appendCueTime(std::string& out, double seconds, char separator) {
    const std::int64_t m = milliseconds(seconds);
    text::appendClock(out, m / 1000);
    out.push_back(separator);
    text::appendDecimal(out, static_cast<std::uint64_t>(m % 1000), 3);
}

enum class Layout { srt, vtt, txt };

// One line of an export's text, whatever the recognised text or a speaker's name holds:
// a line break, a tab or another separator becomes a space (a line ends only where the
// layout ends it, so no blank line splits a cue and no text reads as a cue of its own),
// NUL and the other control characters are dropped, "-->" (a cue's timing) loses a
// hyphen in SRT, and WebVTT escapes "<", "&" and ">" (its "--&gt;" is no timing).
void appendLine(std::string& out, std::string_view text, Layout layout) {
    int hyphens = 0;      // trailing hyphens of this text so far
    bool spaced = false;  // a run of separators has given its one space
    const auto separate = [&] {
        if (!spaced) out.push_back(' ');
        spaced = true;
        hyphens = 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (c < 0x20 || c == 0x7f) {
            if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') separate();
            continue;
        }
        if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {  // U+0080..U+009F
            if (next(1) == 0x85) separate();                    // NEXT LINE
            ++i;
            continue;
        }
        if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            separate();  // LINE and PARAGRAPH SEPARATOR
            i += 2;
            continue;
        }
        spaced = false;
        if (c == '>' && hyphens >= 2 && layout == Layout::srt) out.pop_back();
        if (layout == Layout::vtt && (c == '&' || c == '<' || c == '>')) {
            out.append(c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;");
        } else {
            out.push_back(static_cast<char>(c));
        }
        hyphens = c == '-' ? hyphens + 1 : 0;
    }
}

std::string lineOf(std::string_view text, Layout layout) {
    std::string line;
    line.reserve(text.size());
    appendLine(line, text, layout);
    return line;
}

std::string cueText(const Job& job, const std::vector<TranscriptLine>& rows, bool srt,
                    const SubtitleSettings& settings) {
    const Layout layout = srt ? Layout::srt : Layout::vtt;
    const std::vector<Cue> cues = buildCues(job, rows, srt, settings);
    const bool labels = job.wantsSpeakers && settings.speakerNames;
    std::string out;
    std::size_t estimate = 16;
    for (const TranscriptLine& row : rows) estimate += row.text.size() + 48;
    out.reserve(estimate);
    if (!srt) out.append("WEBVTT\n\n");
    std::uint64_t number = 0;
    std::vector<std::string> lines;
    for (const Cue& cue : cues) {
        lines.clear();
        for (const std::string& line : cue.lines) {
            // A line of nothing but control characters would end the cue early.
            if (std::string text = lineOf(line, layout); !text.empty())
                lines.push_back(std::move(text));
        }
        if (lines.empty()) continue;
        if (number > 0) out.append("\n\n");
        ++number;
        text::appendDecimal(out, number);
        out.push_back('\n');
        appendCueTime(out, cue.start, srt ? ',' : '.');
        out.append(" --> ");
        // Hand-edited word times may end before they start: the cue lasts no time then.
        appendCueTime(out, std::max(cue.end, cue.start), srt ? ',' : '.');
        out.push_back('\n');
        std::string label;
        if (labels) {
            std::string name;
            text::appendSpeakerLabel(name, job, cue.speaker);
            label = lineOf(name, layout);
        }
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k > 0) out.push_back('\n');
            if (srt) {
                if (k == 0 && labels) out.append(label).append("： ");
            } else if (labels) {
                // The voice tag opens each line: a cue's lines belong to one speaker.
                out.append("<v ").append(label).push_back('>');
            }
            out.append(lines[k]);
        }
    }
    if (srt || number > 0) out.push_back('\n');
    return out;
}

std::string plainText(const Job& job, const std::vector<TranscriptLine>& rows) {
    std::size_t estimate = 1;
    for (const TranscriptLine& row : rows) {
        estimate += row.text.size() + 13 + (job.wantsSpeakers ? 20 : 0);
    }
    std::string out;
    out.reserve(estimate);
    bool first = true;
    for (const TranscriptLine& row : rows) {
        if (!first) out.push_back('\n');
        first = false;
        out.push_back('[');
        appendClockString(out, row.start);
        out.append("] ");
        if (job.wantsSpeakers) {
            std::string label;
            text::appendSpeakerLabel(label, job, row.speaker);
            appendLine(out, label, Layout::txt);
            out.append("： ");
        }
        appendLine(out, row.text, Layout::txt);
    }
    out.push_back('\n');
    return out;
}

// Times that are not finite are written as 0, so that every export reads.
double finite(double seconds) noexcept {
    return std::isfinite(seconds) ? seconds : 0.0;
}

std::string jsonText(const Job& job, const std::vector<TranscriptLine>& rows) {
    std::size_t estimate = 256 + job.source.size();
    for (const Word& word : job.words) estimate += 64 + word.text.size();
    JsonWriter w(estimate, "書き出せません: ");
    w.key("{\"source\":");
    w.string(job.source);
    w.key(",\"language\":");
    w.string(job.language);
    w.key(",\"length\":");
    w.number(finite(job.length), "length");
    w.key(",\"rows\":[");
    bool firstRow = true;
    for (const TranscriptLine& row : rows) {
        w.key(firstRow ? "{\"start\":" : ",{\"start\":");
        firstRow = false;
        w.number(finite(row.start), "start");
        w.key(",\"end\":");
        w.number(finite(row.end), "end");
        if (job.wantsSpeakers) {
            w.key(",\"speaker\":");
            if (row.speaker) {
                w.integer(*row.speaker);
            } else {
                w.raw("null");
            }
            std::string label;
            text::appendSpeakerLabel(label, job, row.speaker);
            w.key(",\"label\":");
            w.string(label);
        }
        w.key(",\"text\":");
        w.string(row.text);
        w.key(",\"words\":[");
        bool firstWord = true;
        const std::size_t last = std::min(job.words.size(), row.firstWord + row.wordCount);
        for (std::size_t k = row.firstWord; k < last; ++k) {
            const Word& word = job.words[k];
            const std::string_view text = unicode::trim(word.text);
            if (text.empty()) continue;
            w.key(firstWord ? "{\"start\":" : ",{\"start\":");
            firstWord = false;
            w.number(finite(word.start), "start");
            w.key(",\"end\":");
            w.number(finite(word.end), "end");
            w.key(",\"text\":");
            w.string(text);
            w.raw('}');
        }
        w.raw("]}");
    }
    w.raw("]}\n");
    return w.take();
}

}  // namespace

std::string exportText(const Job& job, ExportKind kind, const SubtitleSettings& subtitles) {
    const std::vector<TranscriptLine> rows = TranscriptBuilder::buildLines(job);
    switch (kind) {
        case ExportKind::srt:
            return cueText(job, rows, true, subtitles);
        case ExportKind::vtt:
            return cueText(job, rows, false, subtitles);
        case ExportKind::txt:
            return plainText(job, rows);
        case ExportKind::json:
            return jsonText(job, rows);
    }
    return {};
}

std::string rowsText(const Job& job, const std::vector<TranscriptLine>& rows) {
    return plainText(job, rows);
}

}  // namespace kotovane::TranscriptExporter
