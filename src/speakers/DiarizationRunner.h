// Runs the external speaker-separation script over a recording and reads its result.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "store/Job.h"
#include "store/SpeakerPhase.h"

namespace kotovane {

// Receives each new phase of a run; called on the thread that called runDiarization,
// and the run goes on only when it returns. What it throws ends the run with that
// error (the script is then stopped as on cancellation).
using SpeakerPhaseReport = std::function<void(const SpeakerPhase&)>;

struct DiarizationRunner {
    static constexpr const char* shell = "/bin/bash";
    static constexpr const char* automaticSpeakerCount = "auto";
    static constexpr std::size_t logReadSize = 65536;
    static constexpr std::chrono::milliseconds pollInterval{250};

    // Creates empty "speakers.json" and "speakers.log" in workDirectory, starts
    // `/bin/bash <script> <audio> <speakerCount or "auto">` in a process group of its
    // own with standard input from /dev/null, standard output into "speakers.json"
    // and standard error into "speakers.log", reports progress read from the log
    // every pollInterval (matching(p) for a new p below 100, finishing at 100), and
    // returns the turns decoded from "speakers.json", as the script wrote them.
    // Blocks until the script has exited; call it on a worker thread. A stop request
    // ends the wait at once: the script's whole process group is terminated (SIGTERM,
    // SIGKILL after a grace) and the script reaped. After every outcome no child is
    // left unreaped and nothing is left in the group; the script is killed too when
    // the calling thread or this process dies.
    // Throws CancellationError; TranscribeError("話者分けの作業ファイルを作れません。")
    // or TranscribeError("話者分けに失敗しました。文字起こしは保存済みです。") for a
    // non-zero exit status, followed by the last lines of the log other than progress
    // lines, in parentheses, when there are any; PlatformError when a file cannot be
    // opened or read, the script cannot be started, or the result is not a JSON array
    // of turns (naming the script, as the result goes with the work folder).
    static std::vector<SpeakerTurn> runDiarization(const std::filesystem::path& script,
                                                   const std::filesystem::path& audio,
                                                   const std::filesystem::path& workDirectory,
                                                   std::optional<std::int64_t> speakerCount,
                                                   const SpeakerPhaseReport& report,
                                                   std::stop_token stop);

    // The same, with the returned turns passed through validateTurns(turns, length).
    static std::vector<SpeakerTurn> runDiarization(const std::filesystem::path& script,
                                                   const std::filesystem::path& audio,
                                                   const std::filesystem::path& workDirectory,
                                                   std::optional<std::int64_t> speakerCount,
                                                   double length, const SpeakerPhaseReport& report,
                                                   std::stop_token stop);
};

// The turns that lie in a recording of the given length, in the order received: a
// turn is kept when start and end are finite, 0 <= start < length and start < end;
// a kept turn's end is clipped to length. Pure; never throws except std::bad_alloc.
std::vector<SpeakerTurn> validateTurns(std::vector<SpeakerTurn> turns, double length);

}  // namespace kotovane
