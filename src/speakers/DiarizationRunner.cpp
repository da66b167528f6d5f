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
#include <vector>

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

// The last lines the script wrote to its log that are not progress lines, joined on
// one line with control characters dropped; empty when there are none.
std::string logTail(int logFd) {
    constexpr std::size_t kTailBytes = 2048;
    constexpr std::size_t kTailLines = 3;
    struct stat info {};
    if (logFd < 0 || ::fstat(logFd, &info) != 0) return {};
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t from = size > kTailBytes ? size - kTailBytes : 0;
    std::string bytes(size - from, '\0');
    const ssize_t n = ::pread(logFd, bytes.data(), bytes.size(), static_cast<off_t>(from));
    if (n <= 0) return {};
    bytes.resize(static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A line cut by the window's start is not quoted.
    if (from > 0) start = std::min(bytes.size(), bytes.find('\n') + 1);
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line;
        for (std::size_t i = start; i < end; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x20 && c != 0x7F) line += static_cast<char>(c);
        }
        start = end + 1;
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (line.rfind("progress ", 0) == 0) continue;
        lines.push_back(std::move(line));
    }
    std::string tail;
    const std::size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!tail.empty()) tail += " / ";
        tail += lines[i];
    }
    return tail;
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
    // The script dies with this process, which is the only one to end it.
    ProcessGroup process(shell, arguments, {input.get(), resultOut.get(), logOut.get()},
                         "話者分けスクリプト", true);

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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // What the script said last is the reason, when it said anything.
        const std::string tail = logTail(logIn.get());
        if (tail.empty()) throw TranscribeError(std::string(kScriptFailed));
        throw TranscribeError(std::string(kScriptFailed) + "（スクリプトのログ: " + tail + "）");
    }

    const std::string result = readWholeFile(resultPath);
    auto turns = decodeTurns(result);
    if (!turns) {
        // The result file goes with the work folder: the script is what to look at.
        throw PlatformError(
            "話者分けスクリプトの出力を解釈できません: " + script.string() +
            (result.empty() ? "（出力がありません）" : "（話者区間の JSON 配列ではありません）"));
    }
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
