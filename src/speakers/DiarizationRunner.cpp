#include "speakers/DiarizationRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "process/ProcessGroup.h"
#include "speakers/ProgressReader.h"
#include "store/JobJson.h"

namespace kotovane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCannotCreateWorkFiles = "話者分けの作業ファイルを作れません。";
constexpr const char* kScriptFailed = "話者分けに失敗しました。文字起こしは保存済みです。";

// A descriptor that is close-on-exec and not one of the standard streams, so that
// the child gets only what it is explicitly given.
UniqueFd openDescriptor(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
    if (fd && fd.get() <= 2) {
        UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
        if (!moved) return UniqueFd();
        return moved;
    }
    return fd;
}

// A new empty file at path, replacing what was there; false when that fails.
bool createEmptyFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return static_cast<bool>(fd);
}

UniqueFd openForWriting(const std::filesystem::path& path) {
    UniqueFd fd = openDescriptor(path, O_WRONLY | O_NOFOLLOW);
    if (!fd) throw PlatformError::fromErrno("話者分けの作業ファイルに書き込み", path, errno);
    return fd;
}

std::string readWholeFile(const std::filesystem::path& path) {
    UniqueFd fd = openDescriptor(path, O_RDONLY);
    if (!fd) throw PlatformError::fromErrno("話者分けの結果を読み込み", path, errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError::fromErrno("話者分けの結果を読み込み", path, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Sleeps until the deadline; a stop request ends the sleep at once with
// CancellationError.
void sleepUntil(Clock::time_point deadline, const std::stop_token& stop) {
    std::mutex mutex;  // guards nothing but the wait itself
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
    throwIfCancelled(stop);
}

}  // namespace

std::vector<SpeakerTurn> DiarizationRunner::runDiarization(
    const std::filesystem::path& script, const std::filesystem::path& audio,
    const std::filesystem::path& workDirectory, std::optional<std::int64_t> speakerCount,
    const SpeakerPhaseReport& report, std::stop_token stop) {
    const std::filesystem::path resultPath = workDirectory / "speakers.json";
    const std::filesystem::path logPath = workDirectory / "speakers.log";

    if (!createEmptyFile(resultPath) || !createEmptyFile(logPath))
        throw TranscribeError(std::string(kCannotCreateWorkFiles));
    // Declared before the process so that they outlive it: the group is ended and the
    // script reaped before the descriptors close.
    UniqueFd resultOut = openForWriting(resultPath);
    UniqueFd logOut = openForWriting(logPath);
    UniqueFd logIn = openDescriptor(logPath, O_RDONLY);  // without it, no progress
    UniqueFd input = openDescriptor("/dev/null", O_RDONLY);
    if (!input)
        throw PlatformError::fromErrno("話者分けスクリプトの標準入力を用意", "/dev/null", errno);

    throwIfCancelled(stop);
    const std::vector<std::string> arguments{
        shell, script.string(), audio.string(),
        speakerCount ? std::to_string(*speakerCount) : std::string(automaticSpeakerCount)};
    ProcessGroup process(shell, arguments, {input.get(), resultOut.get(), logOut.get()},
                         "話者分けスクリプト");

    ProgressReader progress;
    std::string chunk(logReadSize, '\0');
    const auto readLog = [&] {
        if (!logIn) return;
        const ssize_t n = ::read(logIn.get(), chunk.data(), chunk.size());
        if (n <= 0) return;  // nothing new, or a read error: try again at the next poll
        const auto percent =
            progress.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        if (percent && report)
            report(*percent < 100 ? SpeakerPhase::matching(*percent) : SpeakerPhase::finishing());
    };

    while (!process.hasExited()) {
        readLog();
        sleepUntil(Clock::now() + pollInterval, stop);
    }
    throwIfCancelled(stop);
    readLog();
    const int status = process.finish();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw TranscribeError(std::string(kScriptFailed));

    auto turns = decodeTurns(readWholeFile(resultPath));
    if (!turns)
        throw PlatformError("話者分けの結果を解釈できません: " + resultPath.string() +
                            "（話者区間の JSON 配列ではありません）");
    return std::move(*turns);
}

std::vector<SpeakerTurn> DiarizationRunner::runDiarization(
    const std::filesystem::path& script, const std::filesystem::path& audio,
    const std::filesystem::path& workDirectory, std::optional<std::int64_t> speakerCount,
    double length, const SpeakerPhaseReport& report, std::stop_token stop) {
    return validateTurns(
        runDiarization(script, audio, workDirectory, speakerCount, report, std::move(stop)),
        length);
}

std::vector<SpeakerTurn> validateTurns(std::vector<SpeakerTurn> turns, double length) {
    std::erase_if(turns, [length](const SpeakerTurn& turn) {
        return !(std::isfinite(turn.start) && std::isfinite(turn.end) && turn.start >= 0 &&
                 turn.start < length && turn.start < turn.end);
    });
    for (SpeakerTurn& turn : turns) turn.end = std::min(turn.end, length);
    return turns;
}

}  // namespace kotovane
