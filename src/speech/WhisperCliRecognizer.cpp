#include "speech/WhisperCliRecognizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/WorkFile.h"
#include "core/BoundedRead.h"
#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "process/ChildDescriptors.h"
#include "process/ExitWait.h"
#include "process/ProcessGroup.h"
#include "speech/Segments.h"
#include "speech/WavReader.h"
#include "speech/WhisperJson.h"
#include "speech/WhisperModel.h"
#include "speechmodels/ModelDownload.h"

namespace kotovane {

namespace {

constexpr const char* kProgramName = "whisper-cli";
constexpr const char* kEngine = "whisper.cpp";
constexpr std::size_t kMessageTail = 300;  // bytes of the program's last words in a message
// Of standard error only the end is read: the last words are there, and a program
// that writes without end costs no memory.
constexpr std::size_t kErrorTail = 64 * 1024;
// A window's result is a few hundred kilobytes; anything far larger is no result.
constexpr std::size_t kMaxResultJson = 8u << 20;

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The last non-empty line the program wrote to standard error, as valid text.
std::string lastWords(const std::filesystem::path& log) {
    std::string text = readFileTail(log, kErrorTail);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const std::size_t newline = text.rfind('\n');
    if (newline != std::string::npos) text.erase(0, newline + 1);
    if (text.size() > kMessageTail) text.erase(0, text.size() - kMessageTail);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return text;
}

// Work files of one recognize() call, removed when it ends.
class WorkFiles {
  public:
    WorkFiles() = default;
    WorkFiles(const WorkFiles&) = delete;
    WorkFiles& operator=(const WorkFiles&) = delete;
    ~WorkFiles() {
        for (const auto& path : paths_) ::unlink(path.c_str());
    }
    std::filesystem::path add(std::filesystem::path path) {
        paths_.push_back(path);
        return path;
    }

  private:
    std::vector<std::filesystem::path> paths_;
};

void writeSegment(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw PlatformError::fromErrno("音声の区間を書き出し", path, errno);
    const auto header = WorkFile::header(static_cast<std::int64_t>(samples.size() * 2));
    std::vector<char> bytes(header.size() + samples.size() * 2);
    std::memcpy(bytes.data(), header.data(), header.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[header.size() + 2 * i] = static_cast<char>(value & 0xFF);
        bytes[header.size() + 2 * i + 1] = static_cast<char>(value >> 8);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError::fromErrno("音声の区間を書き出し", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::int16_t> readSamples(const std::filesystem::path& wav) {
    WavReader reader(wav);
    return reader.readUpTo(reader.sampleCount());
}

// Follows what the program prints on standard output while it works: a blank line
// when it starts on the segments of its next file, then one line per segment,
// "[00:00:01.000 --> 00:00:04.200]  text". Reports the share of the audio done, never
// falling and never past the end of the file being worked on (a file without any
// segment prints nothing, so the count may lag behind, never run ahead).
class PrintedProgress {
  public:
    PrintedProgress(std::vector<std::uint64_t> partSamples, const RecognitionProgress& onProgress)
        : parts_(std::move(partSamples)), onProgress_(onProgress) {
        for (const std::uint64_t samples : parts_) total_ += samples;
    }

    void take(std::string_view bytes) {
        pending_.append(bytes);
        std::size_t newline;
        while ((newline = pending_.find('\n')) != std::string::npos) {
            line(std::string_view(pending_).substr(0, newline));
            pending_.erase(0, newline + 1);
        }
        // Segment lines are short; text without an end is no segment line.
        if (pending_.size() > 65536) pending_.clear();
    }

  private:
    void line(std::string_view text) {
        if (text.empty()) {
            if (!started_) {
                started_ = true;
            } else if (part_ + 1 < parts_.size()) {
                done_ += parts_[part_++];
            }
            return;
        }
        const std::size_t arrow = text.find("--> ");
        if (!started_ || !text.starts_with('[') || arrow == std::string_view::npos) return;
        const std::optional<double> end = clockSeconds(text.substr(arrow + 4, 12));
        if (!end || !onProgress_ || total_ == 0) return;
        const double within = std::clamp(*end * 16000.0, 0.0, double(parts_[part_]));
        const double fraction = (double(done_) + within) / double(total_);
        if (fraction > reported_) {
            reported_ = fraction;
            onProgress_(fraction);
        }
    }

    // "hh:mm:ss.mmm" in seconds.
    static std::optional<double> clockSeconds(std::string_view text) {
        int h = 0, m = 0, s = 0, ms = 0;
        if (text.size() != 12 ||
            std::sscanf(std::string(text).c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4)
            return std::nullopt;
        return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
    }

    const std::vector<std::uint64_t> parts_;
    const RecognitionProgress& onProgress_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;  // samples of the parts before part_
    std::size_t part_ = 0;
    bool started_ = false;
    double reported_ = 0;
    std::string pending_;
};

// One segment of the window given to the program: where it starts in the window, its
// length, and the JSON file the program writes its words to.
struct Part {
    std::uint64_t first = 0;
    std::uint64_t samples = 0;
    std::filesystem::path json;
};

// What one program run does: its arguments and the segments that hold speech.
struct PlannedRun {
    std::vector<std::string> argv;
    std::vector<Part> parts;
};

// Step one: the window's segments (the energy plan, speechless ones left out), each
// written beside the work file as a WAV file of its own, and the program's arguments.
PlannedRun planRun(const WhisperSettings& settings, const std::filesystem::path& wav,
                   const std::string& locale, WorkFiles& files) {
    const std::vector<std::int16_t> samples = readSamples(wav);
    const std::vector<double> energies = blockEnergies(samples);
    const std::vector<SampleRange> segments = planSegments(energies, samples.size());
    const double floor = noiseFloor(energies);
    PlannedRun run;
    run.argv = {kProgramName,
                "-m",
                settings.folder.pathOf(settings.model).string(),
                "-l",
                locale == "ja-JP" ? "ja" : "en",
                "-t",
                std::to_string(std::clamp(settings.threads, 1u, settings.budget->cores())),
                "-ojf",
                "-np"};
    const std::string stem = wav.stem().string();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SampleRange& segment = segments[i];
        const std::size_t firstBlock = segment.first / SegmentRule::blockSamples;
        const std::size_t endBlock =
            (segment.first + segment.count + SegmentRule::blockSamples - 1) /
            SegmentRule::blockSamples;
        if (!holdsSpeech(std::span(energies).subspan(firstBlock, endBlock - firstBlock), floor))
            continue;
        const std::filesystem::path base =
            wav.parent_path() / (stem + ".whisper-" + std::to_string(i));
        const std::filesystem::path audio = files.add(base.string() + ".wav");
        writeSegment(audio, std::span(samples).subspan(segment.first, segment.count));
        run.parts.push_back({segment.first, segment.count, files.add(base.string() + ".json")});
        run.argv.insert(run.argv.end(), {"-f", audio.string(), "-of", base.string()});
    }
    return run;
}

// Step two: the program over every part, its standard output followed for progress,
// its standard error kept in log; a failed run is explained from its last words.
void runProgram(const WhisperSettings& settings, const PlannedRun& run,
                const std::filesystem::path& log, const std::stop_token& stop,
                const RecognitionProgress& onProgress) {
    const UniqueFd input = openNullDevice(O_RDONLY, "標準入出力を用意");
    const UniqueFd errors(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!errors) throw PlatformError::fromErrno("whisper.cpp の記録を作成", log, errno);
    Pipe printed = openPipe("whisper.cpp の出力の受け口を作成", settings.program);
    std::vector<std::uint64_t> partSamples;
    for (const Part& part : run.parts) partSamples.push_back(part.samples);
    PrintedProgress progress(std::move(partSamples), onProgress);
    int status = 0;
    {
        // Ended with its whole group when this scope is left early (a stop, a failure).
        ProcessGroup process(settings.program, run.argv,
                             {input.get(), printed.writing.get(), errors.get()}, kEngine);
        printed.writing.reset();  // the child holds the only writing end now
        if (!readUntilExit(printed.reading.get(), process, stop, settings.program.string(),
                           [&](std::string_view bytes) { progress.take(bytes); }) ||
            !awaitExit(process, stop))
            throw CancellationError();
        status = process.finish();
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    const std::string said = lastWords(log);
    std::string why = WIFEXITED(status)
                          ? "終了コード " + std::to_string(WEXITSTATUS(status))
                          : "シグナル " + std::to_string(WTERMSIG(status)) + " で終了";
    // The program says only this when it cannot load the model.
    const std::string hint = said.find("failed to initialize whisper context") != std::string::npos
                                 ? "。モデル " + settings.model.name +
                                       " が壊れているかもしれません: kotovane " + "models remove " +
                                       settings.model.name + " で削除してから、もう一度始めて" +
                                       "ください"
                                 : "";
    throw PlatformError(std::string(kEngine) + " が失敗しました（" + why +
                        "）: " + settings.program.string() +
                        (said.empty() ? "" : "（" + said + "）") + hint);
}

// Step three: the words of every part from the JSON files the program wrote, in
// window time; firstSpecial is the model's first special token id, when known.
void readResults(const PlannedRun& run, const std::filesystem::path& log, bool spaced,
                 std::optional<std::int64_t> firstSpecial, const std::stop_token& stop,
                 const std::function<void(const RecognitionResult&)>& onResult) {
    for (const Part& part : run.parts) {
        throwIfCancelled(stop);
        const FileRead result = readRegularFile(part.json, kMaxResultJson);
        if (result.status == FileReadStatus::notRegular ||
            result.status == FileReadStatus::tooLarge) {
            throw PlatformError(
                std::string(kEngine) + " の結果の JSON を読めません: " + part.json.string() +
                (result.status == FileReadStatus::tooLarge
                     ? "（" + std::to_string(kMaxResultJson >> 20) + " MB を超えています）"
                     : "（通常のファイルではありません）"));
        }
        if (result.status == FileReadStatus::missing || result.bytes.empty()) {
            const std::string said = lastWords(log);
            throw PlatformError(std::string(kEngine) + " が結果の JSON を書きませんでした: " +
                                part.json.string() + (said.empty() ? "" : "（" + said + "）"));
        }
        std::string why;
        const auto parsed = parseWhisperJson(result.bytes, why);
        if (!parsed)
            throw PlatformError(std::string(kEngine) + " の結果の JSON を読めません: " +
                                part.json.string() + "（" + why + "）");
        const double offset = double(part.first) / 16000.0;
        const auto lengthMs = static_cast<std::int64_t>(part.samples * 1000 / 16000);
        for (const RecognitionResult& words :
             whisperWords(whisperTokenSegments(*parsed, firstSpecial), spaced, offset, lengthMs))
            onResult(words);
    }
}

}  // namespace

std::optional<std::filesystem::path> findWhisperProgram(std::string* why) {
    if (const char* named = std::getenv("KOTOVANE_WHISPER"); named && *named) {
        if (isExecutableFile(named)) return std::filesystem::path(named);
        if (why) *why = std::string("KOTOVANE_WHISPER のプログラムを実行できません: ") + named;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty() || folder[0] != '/') continue;  // never the working directory
        const std::filesystem::path candidate = std::filesystem::path(folder) / kProgramName;
        if (isExecutableFile(candidate)) return candidate;
    }
    if (why) *why = std::string(kProgramName) + " が PATH にありません";
    return std::nullopt;
}

std::optional<std::string> whisperVersion(const std::filesystem::path& program) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(program, error);
    if (error) return std::nullopt;
    const std::filesystem::path prefix = real.parent_path().parent_path();
    const std::string stem = "libwhisper.so.";
    // Beside the program in a build tree ("build/bin"), or in the lib folder of where it
    // was installed.
    for (const std::filesystem::path& folder :
         {real.parent_path(), prefix / "lib", prefix / "lib64", prefix / "src",
          prefix / "lib/x86_64-linux-gnu", prefix / "lib/aarch64-linux-gnu"}) {
        std::optional<std::string> best;
        for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = item.path().filename().string();
            if (!name.starts_with(stem)) continue;
            const std::string version = name.substr(stem.size());
            // The full version has two dots ("1.7.5"); the soname's alias ("1") does not.
            if (std::count(version.begin(), version.end(), '.') >= 2 &&
                (!best || version.size() > best->size()))
                best = version;
        }
        if (best) return best;
    }
    return std::nullopt;
}

CoreBudget::CoreBudget(unsigned cores) : cores_(std::max(1u, cores)), free_(cores_) {}

CoreBudget::Lease::~Lease() {
    if (budget_) budget_->release(threads_);
}

CoreBudget::Lease CoreBudget::acquire(unsigned threads, WorkTurn turn,
                                      const std::stop_token& stop) {
    threads = std::clamp(threads, 1u, cores_);
    std::unique_lock lock(mutex_);
    const auto mine = waiting_.insert(turn);
    const bool got =
        freed_.wait(lock, stop, [&] { return free_ >= threads && *waiting_.begin() == turn; });
    waiting_.erase(mine);
    if (!got) {
        lock.unlock();
        // The next turn may be the one this caller held back.
        freed_.notify_all();
        throw CancellationError();
    }
    free_ -= threads;
    lock.unlock();
    // A caller of the next turn may find enough threads left.
    freed_.notify_all();
    return Lease(*this, threads);
}

void CoreBudget::release(unsigned threads) {
    {
        const std::lock_guard lock(mutex_);
        free_ += threads;
    }
    freed_.notify_all();
}

WhisperCliRecognizer::WhisperCliRecognizer(WhisperSettings settings)
    : settings_(std::move(settings)) {}

std::optional<std::string> WhisperCliRecognizer::supportedLocale(std::string_view language) const {
    return whisperLocale(settings_.model, language);
}

void WhisperCliRecognizer::prepareModel(const std::string& locale, std::stop_token stop,
                                        const PreparationReport& onStatus) {
    requireWhisperLocale(settings_.model, locale);
    if (!isExecutableFile(settings_.program))
        throw PlatformError(
            std::string(kEngine) + " のプログラムを実行できません: " + settings_.program.string() +
            "（whisper.cpp をインストールし、kotovane engines で確かめてください）");
    const std::lock_guard lock(prepareMutex_);
    installWhisperModel(settings_.model, settings_.modelUrl, settings_.folder, stop, onStatus);
}

std::optional<std::int64_t> WhisperCliRecognizer::firstSpecialToken() {
    const std::lock_guard lock(firstSpecialMutex_);
    if (!firstSpecial_)
        firstSpecial_ = whisperFirstSpecialToken(settings_.folder.pathOf(settings_.model));
    return firstSpecial_;
}

void WhisperCliRecognizer::recognize(const std::filesystem::path& wav, const std::string& locale,
                                     WorkTurn turn,
                                     const std::function<void(const RecognitionResult&)>& onResult,
                                     std::stop_token stop, const RecognitionProgress& onProgress) {
    throwIfCancelled(stop);
    requireWhisperLocale(settings_.model, locale);
    WorkFiles files;
    const PlannedRun run = planRun(settings_, wav, locale, files);
    if (run.parts.empty()) {
        if (onProgress) onProgress(1.0);
        return;
    }
    const CoreBudget::Lease lease = settings_.budget->acquire(settings_.threads, turn, stop);
    const std::filesystem::path log =
        files.add(wav.parent_path() / (wav.stem().string() + ".whisper.log"));
    runProgram(settings_, run, log, stop, onProgress);
    readResults(run, log, locale != "ja-JP", firstSpecialToken(), stop, onResult);
    if (onProgress) onProgress(1.0);
}

}  // namespace kotovane
