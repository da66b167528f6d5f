/*
 * Recognises a recording by sending it as one request to a helper process that is kept between
 * calls. recognize() gets the language's process from host(), hands it the write end of a pipe and
 * reads the other end until it closes. Progress lines go out as they come; the other lines are
 * collected for replayAnswer(), so results reach the caller only after the answer has ended.
 * hosts_ is shared under hostMutex_: host() replaces a process that has hung up, and forget()
 * drops one that broke off.
 */
#include "speech/BundledWhisper.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/UniqueFd.h"
#include "process/ChildDescriptors.h"
#include "process/StopWake.h"
#include "speech/DecoderHost.h"
#include "speech/DecoderProtocol.h"
#include "speech/WavReader.h"
#include "speech/WhisperModel.h"
#include "speechmodels/ModelDownload.h"

#ifndef KOTOVANE_WHISPER_VERSION
#error "KOTOVANE_WHISPER_VERSION names the whisper.cpp release this is built with"
#endif
#ifndef KOTOVANE_WHISPER_VAD_FILE
#error "KOTOVANE_WHISPER_VAD_FILE names the voice-activity model installed with the helper"
#endif

namespace kotovane {

namespace {

constexpr const char* kProgramName = "kotovane-whisper";
constexpr const char* kEngine = "whisper.cpp";

}  // namespace

std::string bundledWhisperVersion() {
    return KOTOVANE_WHISPER_VERSION;
}

std::optional<std::filesystem::path> bundledWhisperProgram() {
    return helperProgram(kProgramName);
}

std::optional<std::filesystem::path> voiceActivityModel(const ModelFolder& folder) {
    std::error_code error;
    if (const auto resources = resourceDirectory()) {
        const std::filesystem::path installed = *resources / "whisper" / KOTOVANE_WHISPER_VAD_FILE;
        // A path that cannot be examined counts as not there, as this overload does not throw.
        if (std::filesystem::is_regular_file(installed, error)) return installed;
    }
    ModelEntry entry;
    entry.file = KOTOVANE_WHISPER_VAD_FILE;
    const std::filesystem::path downloaded = folder.pathOf(entry);
    if (std::filesystem::is_regular_file(downloaded, error)) return downloaded;
    return std::nullopt;
}

BundledWhisperRecognizer::BundledWhisperRecognizer(BundledWhisperSettings settings)
    : settings_(std::move(settings)) {}

BundledWhisperRecognizer::~BundledWhisperRecognizer() = default;

std::optional<std::string> BundledWhisperRecognizer::supportedLocale(
    std::string_view language) const {
    return whisperLocale(settings_.model, language);
}

void BundledWhisperRecognizer::prepareModel(const std::string& locale, std::stop_token stop,
                                            const PreparationReport& onStatus) {
    requireWhisperLocale(settings_.model, locale);
    const std::lock_guard lock(prepareMutex_);
    installWhisperModel(settings_.model, settings_.modelUrl, settings_.folder, stop, onStatus);
}

// hostMutex_ stays locked while a process starts and loads its model, so simultaneous first calls
// for a language share one process; calls for another language wait as well.
std::shared_ptr<DecoderHost> BundledWhisperRecognizer::host(const std::string& language,
                                                            std::stop_token stop) {
    const std::lock_guard lock(hostMutex_);
    // A new language gets an empty pointer here; if the start below throws, it stays empty and the
    // next call tries again.
    std::shared_ptr<DecoderHost>& host = hosts_[language];
    if (host && !host->hungUp()) return host;
    host.reset();
    std::vector<std::string> argv{kProgramName, std::to_string(settings_.windows),
                                  std::to_string(settings_.cores), language,
                                  settings_.folder.pathOf(settings_.model).string()};
    if (settings_.vadModel) argv.push_back(settings_.vadModel->string());
    auto started = std::make_shared<DecoderHost>(settings_.program, argv);
    // Stored only once it is ready: when this throws, started goes out of scope and the process
    // ends with it.
    started->awaitReady(stop);
    host = started;
    return host;
}

// Compares the process as well as the language, because another call may have replaced it: if two
// calls fail on process 1 and process 2 is started between their forget() calls, the second one
// leaves process 2 in place.
void BundledWhisperRecognizer::forget(const std::string& language,
                                      const std::shared_ptr<DecoderHost>& host) {
    const std::lock_guard lock(hostMutex_);
    if (auto found = hosts_.find(language); found != hosts_.end() && found->second == host)
        hosts_.erase(found);
}

void BundledWhisperRecognizer::recognize(
    const std::filesystem::path& wav, const std::string& locale, WorkTurn turn,
    const std::function<void(const RecognitionResult&)>& onResult, std::stop_token stop,
    const RecognitionProgress& onProgress) {
    throwIfCancelled(stop);
    requireWhisperLocale(settings_.model, locale);
    const std::uint64_t samples = WavReader(wav).sampleCount();
    if (samples == 0) {
        if (onProgress) onProgress(1.0);
        return;
    }
    const std::string language = locale == "ja-JP" ? "ja" : "en";
    const std::shared_ptr<DecoderHost> decoderHost = host(language, stop);

    // Closing our end of the answer (a stop or a failure: it goes out of scope) tells
    // the process to give the window up.
    Pipe pipe = openPipe("音声認識の結果の受け口を作成", wav);
    const UniqueFd answer = std::move(pipe.reading);
    {
        // Our copy of the write end must close once the request is sent; while it is open, the
        // loop below would never see the end of the answer.
        const UniqueFd writeEnd = std::move(pipe.writing);
        if (!decoderHost->submit({{0, samples}, wav, 0, turn}, writeEnd.get())) {
            forget(language, decoderHost);
            throw PlatformError(std::string(kEngine) +
                                " の認識プロセスが終了しました: " + settings_.program.string());
        }
    }

    const StopWake wake(stop);
    std::string text;        // the answer without its progress lines
    std::string unfinished;  // the start of a line still to come
    std::array<char, 65536> buffer{};
    for (;;) {
        std::vector<pollfd> watched{{wake.fd(), POLLIN, 0}, {answer.get(), POLLIN, 0}};
        awaitEvents(watched, wav);
        throwIfCancelled(stop);
        // Any event counts, POLLHUP included, since a closed pipe may report just that; the read
        // then returns 0.
        if (watched[1].revents == 0) continue;
        const ssize_t n = ::read(answer.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        unfinished.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        // With "P 0.5\nR 0 1" in unfinished, 0.5 is reported and "R 0 1" stays until the rest of
        // its line arrives.
        for (std::size_t newline; (newline = unfinished.find('\n', start)) != std::string::npos;
             start = newline + 1) {
            const std::string_view line(unfinished.data() + start, newline - start);
            if (const std::optional<double> fraction = progressOf(line)) {
                if (onProgress) onProgress(*fraction);
            } else {
                text.append(line);
                text += '\n';
            }
        }
        unfinished.erase(0, start);
    }
    // A line cut off by the end or by a read error is kept, so that replayAnswer() finds the
    // answer broken instead of missing the loss.
    text += unfinished;
    try {
        // A failure that the process reports itself passes through, and the process is kept for
        // later calls.
        replayAnswer(text, wav, onResult);
    } catch (const BrokenAnswer&) {
        // The process died (perhaps out of memory): the next call starts it afresh.
        forget(language, decoderHost);
        throw PlatformError(std::string(kEngine) + " の認識プロセスが途中で終了しました: " +
                            settings_.program.string() + "（" + wav.string() + "）");
    }
}

}  // namespace kotovane
