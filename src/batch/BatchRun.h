// A batch: one job per recording in the jobs folder, several recordings at once on one
// core budget, each resumed from its checkpoint when a job of it exists already.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/Recordings.h"
#include "core/Uuid.h"
#include "store/Engine.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane::batch {

enum class FileStatus {
    finished,         // transcribed to its end by this batch
    alreadyFinished,  // its job was finished before
    failed,
    interrupted,  // stopped (saved as far as it got), or never started because of a stop
    busy,         // another process works on it
};

// "finished", "skipped", "failed", "interrupted", "busy": the JSON lines' status.
std::string_view statusName(FileStatus status) noexcept;
// Whether the recording's job is finished.
inline bool isDone(FileStatus status) noexcept {
    return status == FileStatus::finished || status == FileStatus::alreadyFinished;
}

struct FileResult {
    Recording recording;
    FileStatus status = FileStatus::failed;
    std::optional<Uuid> job;
    double seconds = 0;  // the recording's length, when its job is known
    std::size_t words = 0;
    std::string message;  // what happened, for the user
};

// Where the batch stands; the work of this run only (files finished before are left out).
struct BatchProgress {
    std::size_t total = 0;
    std::size_t done = 0;  // finished now or before
    std::size_t running = 0;
    std::size_t failed = 0;          // failed or held by another process
    double secondsDone = 0;          // source seconds transcribed by this run
    double elapsed = 0;              // seconds since the batch began
    std::optional<double> timeLeft;  // from the bytes of the recordings left and the pace
};

// The batch's reports, on the thread that called runBatch, never while a worker waits.
class BatchEvents {
  public:
    virtual ~BatchEvents() = default;
    virtual void progressed(const BatchProgress& progress) { (void)progress; }
    virtual void fileEnded(const FileResult& result) { (void)result; }
};

struct BatchOptions {
    std::filesystem::path jobsDirectory;
    // Windows in flight over all recordings (and PocketSphinx segments decoded at once);
    // 0: one per core this process may use.
    unsigned windows = 0;
    // New jobs: the language and, when chosen, the engine and model.
    std::string language = "ja-JP";
    std::optional<EngineChoice> engine;
    // Where whisper.cpp models are; empty: the default models folder.
    std::filesystem::path modelsDirectory;
    // Written for every finished recording (also for one finished before), at the
    // recording's export base; an existing file is kept unless overwrite.
    std::vector<ExportKind> exports;
    bool overwrite = false;
    // A descriptor that becomes readable on an interruption (the command line's signal
    // pipe, non-blocking); its bytes are read. -1: none.
    int interruptDescriptor = -1;
};

// Runs every recording, in order, as many at once as the budget admits (a file takes
// one window to start and then as many of its windows as are free). Blocks until all
// have ended; an interruption stops the running ones (each keeps its saved windows)
// and starts no more. The results come in the order of recordings. Throws
// PlatformError when the jobs folder cannot be read.
std::vector<FileResult> runBatch(const std::vector<Recording>& recordings,
                                 const BatchOptions& options, BatchEvents& events);

// The exports of a finished job at base + ".srt" etc. Returns the paths kept because
// they existed (never any with overwrite). A link, FIFO or device at an export's name
// is kept without overwrite and refused with it (replaceFile, core/FileWrites.h), never followed
// or waited on. Throws PlatformError or TranscribeError naming the path.
std::vector<std::filesystem::path> writeExports(const Job& job, const std::filesystem::path& base,
                                                const std::vector<ExportKind>& kinds,
                                                bool overwrite);

// "srt" for ExportKind::srt …
std::string_view extensionOf(ExportKind kind) noexcept;
// base + ".srt" for ExportKind::srt …: where a recording's export of that kind goes.
std::filesystem::path exportPath(const std::filesystem::path& base, ExportKind kind);

}  // namespace kotovane::batch
