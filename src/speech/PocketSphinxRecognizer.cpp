/*
 * Recognises a WAV file by planning segments, sending each to a separate decoder process and
 * gathering the answers over one pipe per segment. recognize() submits the segments costliest
 * first but hands their results to the caller in segment order. The process is shared between
 * calls: prepareModel() may start it early and leave it in loading_, and host() waits until it is
 * ready and keeps it in host_. Both pointers are touched under hostMutex_. A process that dies is
 * dropped with forget(), so that a later call starts another.
 */
#include "speech/PocketSphinxRecognizer.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/Cores.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/UniqueFd.h"
#include "process/ProcessGroup.h"
#include "process/StopWake.h"
#include "speech/DecoderHost.h"
#include "speech/DecoderProtocol.h"
#include "speech/Decoding.h"
#include "speech/Segments.h"
#include "speech/WavReader.h"

#ifndef KOTOVANE_POCKETSPHINX_MODEL_DIR
#define KOTOVANE_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model/en-us"
#endif

namespace kotovane {

namespace {

constexpr const char* kLocale = "en-US";
constexpr const char* kModelPackage = "pocketsphinx-en-us";
constexpr const char* kProgramName = "kotovane-recognize";

}  // namespace

std::filesystem::path defaultPocketSphinxModelDir() {
    return KOTOVANE_POCKETSPHINX_MODEL_DIR;
}

std::optional<std::filesystem::path> decoderProgram() {
    return helperProgram(kProgramName);
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::filesystem::path modelDir,
                                               std::vector<std::string> extraArguments,
                                               unsigned decoders)
    : modelDir_(std::move(modelDir)),
      extraArguments_(std::move(extraArguments)),
      decoders_(decoders > 0 ? decoders : usableCores()) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

// Does not look for the model files; when they are missing, checkModel() throws from
// prepareModel() or recognize().
bool PocketSphinxRecognizer::isAvailable() const {
    return true;
}

// Cuts the codeset or modifier, lowers the case and turns '_' into '-': "en_US.UTF-8" becomes
// "en_US", then "en-us", and gives kLocale. Plain "en" is accepted too, but "en_GB" gives nullopt.
std::optional<std::string> PocketSphinxRecognizer::supportedLocale(
    std::string_view language) const {
    // POSIX spellings carry a codeset or modifier: "en_US.UTF-8", "en_US@euro".
    language = language.substr(0, language.find_first_of(".@"));
    std::string canonical;
    for (char c : language) {
        canonical +=
            c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (canonical == "en" || canonical == "en-us") return kLocale;
    return std::nullopt;
}

void PocketSphinxRecognizer::checkModel(const std::string& locale) const {
    if (locale != kLocale) {
        throw PlatformError("音声認識モデルがない言語です: " + locale);
    }
    for (const std::filesystem::path& needed :
         {modelDir_ / "en-us", modelDir_ / "en-us.lm.bin", modelDir_ / "cmudict-en-us.dict"}) {
        // With an error code exists() does not throw, so a path that cannot be examined is
        // reported as missing like an absent one.
        std::error_code error;
        if (!std::filesystem::exists(needed, error)) {
            throw PlatformError("音声認識モデルが見つかりません: " + needed.string() +
                                "（パッケージ " + kModelPackage + " をインストールしてください）");
        }
    }
}

// Starts the process without waiting for it to load; host() does the waiting. A wrong locale or
// missing model file still throws, since checkModel() runs outside the try.
void PocketSphinxRecognizer::prepareModel(const std::string& locale, std::stop_token,
                                          const PreparationReport&) {
    checkModel(locale);
    const std::lock_guard lock(hostMutex_);
    if ((host_ && !host_->hungUp()) || loading_) return;
    try {
        loading_ = startHost();
    } catch (const PlatformError&) {
        // recognize() tries again and reports it.
    }
}

std::vector<std::string> PocketSphinxRecognizer::decoderArguments() const {
    return pocketSphinxArguments(modelDir_, extraArguments_);
}

std::shared_ptr<DecoderHost> PocketSphinxRecognizer::startHost() const {
    const std::optional<std::filesystem::path> program = decoderProgram();
    if (!program) {
        throw PlatformError(std::string("音声認識プログラムが見つかりません: ") + kProgramName);
    }
    // The program's own name comes first, then the decoder count and the model folder, and the
    // decoder options fill the rest.
    std::vector<std::string> argv{kProgramName, std::to_string(decoders_), modelDir_.string()};
    const std::vector<std::string> arguments = decoderArguments();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_shared<DecoderHost>(*program, argv);
}

// The lock is held through awaitReady(), so calls arriving together wait and then share one
// process instead of each starting their own. loading_ is emptied before the wait and host_ set
// after it: if awaitReady() throws, neither keeps that process and the next call starts anew.
std::shared_ptr<DecoderHost> PocketSphinxRecognizer::host(std::stop_token stop) {
    const std::lock_guard lock(hostMutex_);
    if (host_ && !host_->hungUp()) return host_;
    host_.reset();
    std::shared_ptr<DecoderHost> started = std::exchange(loading_, nullptr);
    if (!started) started = startHost();
    started->awaitReady(stop);
    host_ = started;
    return host_;
}

// Compares before resetting, so that a call failing late on an old process does not drop the newer
// one another call has since started.
void PocketSphinxRecognizer::forget(const std::shared_ptr<DecoderHost>& host) {
    const std::lock_guard lock(hostMutex_);
    if (host_ == host) host_.reset();
}

void PocketSphinxRecognizer::recognize(
    const std::filesystem::path& wav, const std::string& locale, WorkTurn turn,
    const std::function<void(const RecognitionResult&)>& onResult, std::stop_token stop,
    const RecognitionProgress& onProgress) {
    throwIfCancelled(stop);
    checkModel(locale);
    std::vector<SampleRange> segments;
    std::vector<std::uint64_t> work;
    {
        WavReader reader(wav);
        const FileEnergies energies = readBlockEnergies(reader);
        segments = planSegments(energies.blocks, energies.samples);
        work = decodingWork(energies.blocks, segments);
    }
    throwIfCancelled(stop);
    if (segments.empty()) return;
    const std::shared_ptr<DecoderHost> decoderHost = host(stop);

    // Every segment's answer comes on a pipe of its own; closing our end (on a stop or
    // a failure, when these go out of scope) tells its decoder to give up.
    struct Answer {
        UniqueFd fd;
        std::string text;
        bool complete = false;
    };
    // Indexed like segments, whatever the order of submission, so delivery can simply count
    // upwards.
    std::vector<Answer> answers(segments.size());
    // Costliest first (the decoder process starts a window's requests nearly in the
    // order they come): the last ones to start decide how long the cores wait for each
    // other at the end. The cost is the speech in a segment rather than its length, since the
    // search, nearly all of the time, runs only where the decoder hears speech.
    std::vector<std::size_t> order(segments.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so equal costs keep their order in the file: work of 5, 9, 9 is submitted as
    // segments 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
    for (const std::size_t i : order) {
        std::array<int, 2> pipe{};
        if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
            throw PlatformError::fromErrno("音声認識の結果の受け口を作成", wav, errno);
        }
        answers[i].fd.reset(pipe[0]);
        // Our copy of the write end must close after each submit; while it stayed open, read()
        // would never report the end of this answer.
        const UniqueFd writeEnd(pipe[1]);
        if (!decoderHost->submit({segments[i], wav, work[i], turn}, writeEnd.get())) {
            forget(decoderHost);
            throw PlatformError("音声認識に失敗しました（認識プロセスが終了しました）: " +
                                wav.string());
        }
    }

    std::uint64_t totalSamples = 0;
    for (const SampleRange& segment : segments) totalSamples += segment.count;
    std::uint64_t doneSamples = 0;

    const StopWake wake(stop);
    std::size_t delivered = 0;
    std::array<char, 65536> buffer{};
    while (delivered < answers.size()) {
        // The stop descriptor takes slot 0, so owners[k] belongs to watched[k + 1].
        std::vector<pollfd> watched{{wake.fd(), POLLIN, 0}};
        std::vector<std::size_t> owners;
        for (std::size_t i = delivered; i < answers.size(); ++i) {
            if (answers[i].complete) continue;
            watched.push_back({answers[i].fd.get(), POLLIN, 0});
            owners.push_back(i);
        }
        awaitEvents(watched, wav);
        throwIfCancelled(stop);
        for (std::size_t k = 0; k < owners.size(); ++k) {
            // Any event leads to a read, a hang-up included: that is how the end of an answer is
            // noticed.
            if (watched[k + 1].revents == 0) continue;
            Answer& answer = answers[owners[k]];
            const ssize_t n = ::read(answer.fd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                // One read per round; whatever exceeds the buffer stays in the pipe and wakes the
                // next round.
                answer.text.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A read error ends the answer just as end of file does; replayAnswer() then tells
                // from the text whether it was cut short. After EINTR the pipe is simply watched
                // again.
                answer.complete = true;
                answer.fd.reset();
                doneSamples += segments[owners[k]].count;
                if (onProgress && totalSamples > 0) {
                    // Weighted by length and counted on arrival, not delivery: with segments of
                    // 300 and 100 samples, the longer one finishing first reports 0.75.
                    onProgress(double(doneSamples) / double(totalSamples));
                }
            }
        }
        // An answer waits until all before it are delivered. If segments 1 and 2 finish first,
        // nothing is replayed; once segment 0 completes, this loop delivers all three.
        while (delivered < answers.size() && answers[delivered].complete) {
            // Only a broken answer drops the process. A failure the decoder reported itself ("X")
            // arrives as a plain PlatformError, passes this handler and leaves host_ in place.
            try {
                replayAnswer(answers[delivered].text, wav, onResult);
            } catch (const BrokenAnswer&) {
                // A decoder that died may have taken the whole process with it (or that
                // is dying and has yet to close its socket): the next call starts afresh.
                forget(decoderHost);
                throw;
            }
            answers[delivered].text = {};
            ++delivered;
        }
    }
}

std::shared_ptr<Recognizer> makePocketSphinxRecognizer(std::filesystem::path modelDir,
                                                       unsigned decoders) {
    return std::make_shared<PocketSphinxRecognizer>(std::move(modelDir), std::vector<std::string>{},
                                                    decoders);
}

}  // namespace kotovane
