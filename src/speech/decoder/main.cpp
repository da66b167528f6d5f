// kotovane-recognize: the recogniser's decoder process. It loads the model once and then
// decodes each requested segment in a child of its own, forked from the loaded decoder:
// the children share the model's memory with it, and every segment starts from the same
// fresh decoder whatever ran before, so segments may run in any order and at once.
//
// Usage: kotovane-recognize SLOTS MODELDIR DECODER-OPTION...
// with the request socket as descriptor 3 (see speech/DecoderProtocol.h). At most SLOTS
// children run at once; a free slot takes the costliest of the first SLOTS requests
// waiting of the earliest window (nextRequest), looking no further ahead than the
// windows that keep every slot busy (lastTurnInReach); every request already waiting is
// taken in before a slot is given. It exits when the socket closes, ending its children
// first.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/PlatformText.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"
#include "speech/DecoderProtocol.h"
#include "speech/Decoding.h"

namespace kotovane {
namespace {

constexpr int kSocket = 3;

using Pending = ReceivedRequest;
// 20 s: the live cepstral mean forgets what lies further back.
constexpr std::uint64_t kWarmUpSamples = 20 * 16000;

// The windows whose requests are not all done, by turn (the requests of one window come
// one after another). Main loop only.
class OpenWindows {
  public:
    void received(WorkTurn turn) {
        Window& window = windows_[turn];
        ++window.requests;
        ++window.open;
    }
    // A request of that turn is done, dropped or failed.
    void ended(WorkTurn turn) {
        if (const auto found = windows_.find(turn); found != windows_.end() && found->second.open)
            --found->second.open;
        while (!windows_.empty() && windows_.begin()->second.open == 0)
            windows_.erase(windows_.begin());
    }
    WorkTurn lastInReach(std::size_t decoders) const {
        std::vector<TurnRequests> windows;
        for (const auto& [turn, window] : windows_) windows.push_back({turn, window.requests});
        return windows.empty() ? 0 : lastTurnInReach(windows, decoders);
    }

  private:
    struct Window {
        std::size_t requests = 0;  // received, done ones too
        std::size_t open = 0;      // running or waiting
    };
    std::map<WorkTurn, Window> windows_;
};

// Whether a request (or the socket's end) can be received without waiting.
bool requestWaiting() {
    pollfd socket{kSocket, POLLIN, 0};
    return ::poll(&socket, 1, 0) == 1 && socket.revents != 0;
}

[[noreturn]] void decodeSegment(PocketSphinxDecoder& decoder, const Pending& pending) {
    const int fd = pending.answer.get();
    const SegmentRequest& request = pending.request;
    try {
        WavReader reader(request.wav);
        // What the decoder adapts to before the segment: up to kWarmUpSamples before it.
        const std::uint64_t warm = std::min<std::uint64_t>(request.range.first, kWarmUpSamples);
        reader.skip(request.range.first - warm);
        const double offset = double(request.range.first) / 16000.0;
        decoder.decode(
            reader, request.range.count, offset, request.wav,
            [fd](const RecognitionResult& result) {
                std::string text;
                appendResult(text, result);
                if (writeAll(fd, text) != 0) ::_exit(0);
            },
            [fd] {
                if (answerReaderGone(fd)) ::_exit(0);
            },
            warm);
        writeAll(fd, kSegmentDone);
    } catch (const std::exception& error) {
        writeAll(fd, segmentFailure(error.what()));
    }
    ::_exit(0);
}

int serve(unsigned slots, const std::filesystem::path& modelDir,
          const std::vector<std::string>& arguments) {
    std::optional<PocketSphinxDecoder> decoder;
    try {
        decoder.emplace(arguments, modelDir);
    } catch (const std::exception& error) {
        const std::string failure = std::string("X ") + error.what();
        ::send(kSocket, failure.data(), failure.size(), MSG_NOSIGNAL);
        return 1;
    }
    // What loading freed goes back to the system instead of lingering in every fork.
    ::malloc_trim(0);

    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childSignal, nullptr);
    UniqueFd childExits(::signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!childExits || ::send(kSocket, "R", 1, MSG_NOSIGNAL) != 1) return 1;

    std::deque<Pending> queue;
    std::map<pid_t, WorkTurn> running;
    OpenWindows windows;
    bool open = true;
    while (open || !running.empty()) {
        while (open && running.size() < slots && !queue.empty()) {
            const WorkTurn reach = windows.lastInReach(slots);
            std::vector<WaitingRequest> waiting;
            std::vector<std::size_t> places;  // in the queue, of each of waiting
            for (std::size_t i = 0; i < queue.size(); ++i) {
                if (queue[i].request.turn > reach) continue;
                waiting.push_back({queue[i].request.turn, queue[i].request.work});
                places.push_back(i);
            }
            if (waiting.empty()) break;  // until a window before them ends
            const auto chosen =
                queue.begin() + static_cast<std::ptrdiff_t>(places[nextRequest(waiting, slots)]);
            Pending next = std::move(*chosen);
            queue.erase(chosen);
            if (answerReaderGone(next.answer.get())) {
                windows.ended(next.request.turn);
                continue;
            }
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Only its own answer pipe stays open in the child.
                ::close(kSocket);
                childExits.reset();
                queue.clear();
                ::sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
                decodeSegment(*decoder, next);
            }
            if (pid < 0) {
                writeAll(next.answer.get(), segmentFailure("音声認識の処理を開始できません（" +
                                                           systemErrorText(errno) + "）"));
                windows.ended(next.request.turn);
                continue;
            }
            running.emplace(pid, next.request.turn);
        }
        if (!open) {
            // The recogniser is gone: nobody reads the answers any more.
            for (const auto& [pid, turn] : running) ::kill(pid, SIGKILL);
        }
        std::array<pollfd, 2> watched{pollfd{childExits.get(), POLLIN, 0},
                                      pollfd{open ? kSocket : -1, POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return 1;
        if (watched[0].revents) {
            signalfd_siginfo info;
            while (::read(childExits.get(), &info, sizeof info) > 0) {
            }
            int status = 0;
            for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
                if (const auto found = running.find(pid); found != running.end()) {
                    windows.ended(found->second);
                    running.erase(found);
                }
            }
        }
        // Every request already waiting is taken in before a slot is given again: the
        // windows' requests arrive in the order their extraction ended, and a slot given
        // on the first of them would go to a later window than the earliest one waiting.
        for (bool waiting = open && watched[1].revents; waiting; waiting = requestWaiting()) {
            std::optional<std::optional<Pending>> received = receiveRequest(kSocket);
            if (!received) {
                open = false;
                queue.clear();
                break;
            }
            if (*received) {
                windows.received((**received).request.turn);
                queue.push_back(std::move(**received));
            }
        }
    }
    return 0;
}

}  // namespace
}  // namespace kotovane

int main(int argc, char** argv) {
    // An answer pipe whose reader has gone must give EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    unsigned slots = 0;
    if (argc < 3 ||
        std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), slots).ec != std::errc() ||
        slots == 0) {
        const char usage[] = "usage: kotovane-recognize SLOTS MODELDIR DECODER-OPTION...\n";
        ::write(2, usage, sizeof usage - 1);
        return 2;
    }
    return kotovane::serve(slots, argv[2], std::vector<std::string>(argv + 3, argv + argc));
}
