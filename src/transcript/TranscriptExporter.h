// The complete text of an SRT or time-stamped TXT export of a job.
//
// Pure: callable from any thread at once, blocks on nothing; throws what buildLines throws
// (std::bad_alloc, std::runtime_error when ICU data is missing).
// The returned text is owned by the caller: UTF-8, LF line ends, one final LF.
#pragma once

#include <string>

#include "store/Job.h"

namespace kotovane {

enum class ExportKind { srt, txt };

namespace TranscriptExporter {

// Builds the job's rows itself and writes one entry per row, numbered from 1:
// SRT "n\nHH:MM:SS,mmm --> HH:MM:SS,mmm\n<prefix><text>" separated by an empty line
// (milliseconds rounded half away from zero, negative times written as 0), TXT
// "[HH:MM:SS] <prefix><text>" one per line (start truncated to whole seconds). The prefix is
// the speaker label and "： " when the job wants speakers, nothing otherwise. A job
// without rows gives "\n". Times that are NaN count as 0 and +infinity saturates.
std::string exportText(const Job& job, ExportKind kind);

}  // namespace TranscriptExporter
}  // namespace kotovane
