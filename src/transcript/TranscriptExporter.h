// The complete text of an export of a job: SRT or WebVTT subtitles, time-stamped TXT, or
// JSON with the rows and their words.
//
// Pure: callable from any thread at once, blocks on nothing; throws what buildLines throws
// (std::bad_alloc, std::runtime_error when ICU data is missing).
// The returned text is owned by the caller: UTF-8, LF line ends, one final LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Job.h"
#include "transcript/Cues.h"
#include "transcript/TranscriptLine.h"

namespace kotovane {

enum class ExportKind { srt, txt, vtt, json };

// The name of an export form, which is also its file name extension: "srt", "txt",
// "vtt" or "json".
std::string_view exportKindName(ExportKind kind) noexcept;
// The form of such a name (exactly as exportKindName writes it); nullopt for any other.
std::optional<ExportKind> parseExportKind(std::string_view name) noexcept;

namespace TranscriptExporter {

// Builds the job's rows itself.
// - SRT: one cue per row, or several for a row too long for two lines (see Cues.h),
//   numbered from 1: "n\nHH:MM:SS,mmm --> HH:MM:SS,mmm\n<prefix><line>[\n<line>]",
//   separated by an empty line (milliseconds rounded half away from zero, negative times
//   written as 0). A job without rows gives "\n".
// - WebVTT: "WEBVTT", an empty line, then the same cues with "." before the milliseconds;
//   each line opens with the voice tag "<v label>" when the job wants speakers; "&", "<"
//   and ">" are written as character references.
// - TXT: "[HH:MM:SS] <prefix><text>" one per row (start truncated to whole seconds).
// - JSON: {"source", "language", "length", "rows": [{"start", "end", ["speaker" (display
//   number or null), "label",] "text", "words": [{"start", "end", "text"}]}]}, one line;
//   "speaker" and "label" only when the job wants speakers; word texts without
//   surrounding white space; times in seconds, those not finite written as 0.
// The prefix is the speaker label and "： " when the job wants speakers, nothing
// otherwise. Times that are NaN count as 0 and +infinity saturates.
// The subtitle forms lay their cues out by `subtitles` (see Cues.h); the others ignore it.
std::string exportText(const Job& job, ExportKind kind, const SubtitleSettings& subtitles = {});

// The TXT form of the given rows of the job (one "[HH:MM:SS] <prefix><text>" line each,
// each ending in "\n"): what copying rows puts on the clipboard.
std::string rowsText(const Job& job, const std::vector<TranscriptLine>& rows);

}  // namespace TranscriptExporter
}  // namespace kotovane
