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

#include "core/Cores.h"
#include "core/Errors.h"
#include "core/Paths.h"
#include "core/UniqueFd.h"
#include "process/ProcessGroup.h"
#include "process/StopWake.h"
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

// Blocks until one of the descriptors has an event; retries on EINTR.
void awaitEvents(std::vector<pollfd>& watched, const std::filesystem::path& what) {
    while (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno != EINTR)
            throw PlatformError::fromErrno("音声認識の結果を待つことが", what, errno);
    }
}

}  // namespace

// The running decoder process and our end of its request socket. Threads: submit()
// and hungUp() from any thread; the owner of the last reference destroys it.
class DecoderHost {
  public:
    DecoderHost(const std::filesystem::path& program, unsigned slots,
                const std::filesystem::path& modelDir, const std::vector<std::string>& arguments)
        : program_(program) {
        std::array<int, 2> ends{};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
            throw PlatformError::fromErrno("音声認識プログラムとの接続を作成", program, errno);
        }
        socket_.reset(ends[0]);
        const UniqueFd theirs(ends[1]);
        const UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!nothing) {
            throw PlatformError::fromErrno("音声認識プログラムの標準入出力を用意", "/dev/null",
                                           errno);
        }
        std::vector<std::string> argv{kProgramName, std::to_string(slots), modelDir.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // A group of its own: a Ctrl+C in the terminal reaches us, and we stop it.
        group_.emplace(program, argv,
                       std::vector<int>{nothing.get(), nothing.get(), nothing.get(), theirs.get()},
                       "音声認識プログラム");
    }

    // Closing the socket ends the process (and its decoders); the group is then reaped,
    // and ended if it is slow to go.
    ~DecoderHost() { socket_.reset(); }

    DecoderHost(const DecoderHost&) = delete;
    DecoderHost& operator=(const DecoderHost&) = delete;

    // Waits for the model to load. Throws the process's own failure, PlatformError when
    // it ends first, CancellationError on a stop.
    void awaitReady(const std::stop_token& stop) {
        const StopWake wake(stop);
        std::vector<pollfd> watched{{socket_.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        awaitEvents(watched, program_);
        throwIfCancelled(stop);
        std::array<char, 4096> text{};
        ssize_t n;
        do {
            n = ::recv(socket_.get(), text.data(), text.size(), 0);
        } while (n < 0 && errno == EINTR);
        const std::string_view said(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        if (said == "R") return;
        if (said.starts_with("X ")) throw PlatformError(std::string(said.substr(2)));
        throw PlatformError("音声認識プログラムが終了しました: " + program_.string());
    }

    // Asks for one segment, its answer to go to answerFd; false when the process is gone.
    bool submit(const SegmentRequest& request, int answerFd) {
        const std::string text = encodeRequest(request);
        iovec vector{const_cast<char*>(text.data()), text.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &answerFd, sizeof answerFd);
        ssize_t n;
        do {
            n = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(text.size());
    }

    // Whether the process has closed its end (it ended).
    bool hungUp() const {
        pollfd watched{socket_.get(), POLLRDHUP, 0};
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLRDHUP | POLLERR));
    }

  private:
    std::filesystem::path program_;
    UniqueFd socket_;
    std::optional<ProcessGroup> group_;  // destroyed after the socket is closed
};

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

bool PocketSphinxRecognizer::isAvailable() const {
    return true;
}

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

void PocketSphinxRecognizer::prepareModel(const std::string& locale) {
    if (locale != kLocale) {
        throw PlatformError("音声認識モデルがない言語です: " + locale);
    }
    for (const std::filesystem::path& needed :
         {modelDir_ / "en-us", modelDir_ / "en-us.lm.bin", modelDir_ / "cmudict-en-us.dict"}) {
        std::error_code error;
        if (!std::filesystem::exists(needed, error)) {
            throw PlatformError("音声認識モデルが見つかりません: " + needed.string() +
                                "（パッケージ " + kModelPackage + " をインストールしてください）");
        }
    }
}

std::vector<std::string> PocketSphinxRecognizer::decoderArguments() const {
    return pocketSphinxArguments(modelDir_, extraArguments_);
}

std::shared_ptr<DecoderHost> PocketSphinxRecognizer::host(std::stop_token stop) {
    const std::lock_guard lock(hostMutex_);
    if (host_ && !host_->hungUp()) return host_;
    host_.reset();
    const std::optional<std::filesystem::path> program = decoderProgram();
    if (!program) {
        throw PlatformError(std::string("音声認識プログラムが見つかりません: ") + kProgramName);
    }
    auto started =
        std::make_shared<DecoderHost>(*program, decoders_, modelDir_, decoderArguments());
    started->awaitReady(stop);
    host_ = started;
    return host_;
}

void PocketSphinxRecognizer::forget(const std::shared_ptr<DecoderHost>& host) {
    const std::lock_guard lock(hostMutex_);
    if (host_ == host) host_.reset();
}

void PocketSphinxRecognizer::recognize(
    const std::filesystem::path& wav, const std::string& locale,
    const std::function<void(const RecognitionResult&)>& onResult, std::stop_token stop,
    const RecognitionProgress& onProgress) {
    throwIfCancelled(stop);
    prepareModel(locale);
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
    std::vector<Answer> answers(segments.size());
    // Costliest first (the decoder process starts requests nearly in the order they
    // come): the last ones to start decide how long the cores wait for each other at
    // the end. The cost is the speech in a segment rather than its length, since the
    // search, nearly all of the time, runs only where the decoder hears speech.
    std::vector<std::size_t> order(segments.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
    for (const std::size_t i : order) {
        std::array<int, 2> pipe{};
        if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
            throw PlatformError::fromErrno("音声認識の結果の受け口を作成", wav, errno);
        }
        answers[i].fd.reset(pipe[0]);
        const UniqueFd writeEnd(pipe[1]);
        if (!decoderHost->submit({segments[i], wav, work[i]}, writeEnd.get())) {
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
            if (watched[k + 1].revents == 0) continue;
            Answer& answer = answers[owners[k]];
            const ssize_t n = ::read(answer.fd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                answer.text.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                answer.complete = true;
                answer.fd.reset();
                doneSamples += segments[owners[k]].count;
                if (onProgress && totalSamples > 0) {
                    onProgress(double(doneSamples) / double(totalSamples));
                }
            }
        }
        while (delivered < answers.size() && answers[delivered].complete) {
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
