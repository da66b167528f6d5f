/*
 * Defines the text that passes between the recogniser and its decoder process, and the order in
 * which waiting work is chosen. A request is one datagram, four numbers and a path, with the
 * descriptor for its answer sent beside it. An answer is a series of lines whose first letter
 * gives their kind: "R", its "W" lines and "E" make up one result, "P" is progress, "X" a failure
 * and "D" the end. replayAnswer() reads what appendResult(), segmentFailure() and progressLine()
 * write, so they must change together.
 */
#include "speech/DecoderProtocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/Errors.h"

namespace kotovane {

namespace {

// Writes the shortest digits that read back as the same double, whatever the locale. NaN becomes
// "nan", which takeNumber() accepts.
void appendNumber(std::string& out, double value) {
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), ec == std::errc() ? end : buffer.data());
}

template <typename T>
bool takeNumber(std::string_view& text, T& value) {
    // from_chars skips no leading space and refuses a value that does not fit T; text is left as
    // it was on failure.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool takeSpace(std::string_view& text) {
    if (text.empty() || text.front() != ' ') return false;
    text.remove_prefix(1);
    return true;
}

// "<start> <end>" then a space or the end of the line.
bool takeRange(std::string_view& text, RecognizedRange& range) {
    return takeNumber(text, range.start) && takeSpace(text) && takeNumber(text, range.end);
}

[[noreturn]] void brokenAnswer(const std::filesystem::path& wav) {
    throw BrokenAnswer("音声認識に失敗しました（認識プロセスが途中で終了しました）: " +
                       wav.string());
}

}  // namespace

// The path goes last because it may contain spaces: "0 16000 0 3 /tmp/a b.wav" is read back by
// taking four numbers and leaving the rest as the path.
std::string encodeRequest(const SegmentRequest& request) {
    return std::to_string(request.range.first) + ' ' + std::to_string(request.range.count) + ' ' +
           std::to_string(request.work) + ' ' + std::to_string(request.turn) + ' ' +
           request.wav.string();
}

std::optional<SegmentRequest> decodeRequest(std::string_view datagram) {
    SegmentRequest request;
    if (!takeNumber(datagram, request.range.first) || !takeSpace(datagram) ||
        !takeNumber(datagram, request.range.count) || !takeSpace(datagram) ||
        !takeNumber(datagram, request.work) || !takeSpace(datagram) ||
        !takeNumber(datagram, request.turn) || !takeSpace(datagram) || datagram.empty()) {
        return std::nullopt;
    }
    request.wav = std::string(datagram);
    return request;
}

// Among the first horizon requests of the lowest turn, picks the one with the most work, the
// earliest on a tie. For (turn, work) of (2,9), (1,3), (1,5), (1,8) and a horizon of 2, it
// compares 3 and 5 and returns index 2. waiting must not be empty.
std::size_t nextRequest(std::span<const WaitingRequest> waiting, std::size_t horizon) {
    WorkTurn first = waiting.front().turn;
    for (const WaitingRequest& request : waiting) first = std::min(first, request.turn);
    std::size_t chosen = waiting.size();
    std::size_t seen = 0;
    for (std::size_t i = 0; i < waiting.size() && seen < std::max<std::size_t>(horizon, 1); ++i) {
        if (waiting[i].turn != first) continue;
        ++seen;
        if (chosen == waiting.size() || waiting[i].work > waiting[chosen].work) chosen = i;
    }
    return chosen;
}

// Takes the first two windows whatever they hold, then further ones while those before hold fewer
// than 2 * decoders requests. With 2 decoders and 1, 1, 3, 4 requests, the third is taken (2 < 4)
// and the fourth is not (5 >= 4). windows must not be empty.
WorkTurn lastTurnInReach(std::span<const TurnRequests> windows, std::size_t decoders) {
    WorkTurn last = windows.front().turn;
    std::size_t before = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (i >= 2 && before >= 2 * decoders) break;
        last = windows[i].turn;
        before += windows[i].requests;
    }
    return last;
}

void appendResult(std::string& out, const RecognitionResult& result) {
    out += "R ";
    appendNumber(out, result.range.start);
    out += ' ';
    appendNumber(out, result.range.end);
    out += '\n';
    for (const RecognizedRun& run : result.runs) {
        // Our decoder gives every run a range.
        const RecognizedRange range = run.range.value_or(RecognizedRange{NAN, NAN});
        // A run without a range goes out as "nan nan", which replayAnswer() turns back into no
        // range.
        out += "W ";
        appendNumber(out, range.start);
        out += ' ';
        appendNumber(out, range.end);
        out += ' ';
        out += run.text;
        out += '\n';
    }
    out += "E\n";
}

std::string segmentFailure(std::string_view message) {
    std::string line = "X ";
    // A line feed in the message would end the "X" line early.
    for (char c : message) line += c == '\n' ? ' ' : c;
    line += '\n';
    return line;
}

std::string progressLine(double fraction) {
    std::string line = "P ";
    appendNumber(line, fraction);
    line += '\n';
    return line;
}

std::optional<double> progressOf(std::string_view line) {
    if (!line.starts_with("P ")) return std::nullopt;
    line.remove_prefix(2);
    double fraction = 0;
    // Written as a negated range check so that NaN is refused too.
    if (!takeNumber(line, fraction) || !line.empty() || !(fraction >= 0 && fraction <= 1))
        return std::nullopt;
    return fraction;
}

// open holds the result between its "R" and its "E". Each result is delivered at its "E", so some
// may have reached onResult before a later line makes this throw. The only normal return is at
// "D".
void replayAnswer(std::string_view answer, const std::filesystem::path& wav,
                  const std::function<void(const RecognitionResult&)>& onResult) {
    std::optional<RecognitionResult> open;
    while (!answer.empty()) {
        const std::size_t newline = answer.find('\n');
        if (newline == std::string_view::npos) brokenAnswer(wav);
        std::string_view line = answer.substr(0, newline);
        answer.remove_prefix(newline + 1);
        if (line.empty()) brokenAnswer(wav);
        const char kind = line.front();
        if (kind == 'P' && progressOf(line)) continue;
        line.remove_prefix(1);
        if (kind == 'X') {
            if (!line.empty()) line.remove_prefix(1);
            throw PlatformError(std::string(line));
        }
        if (kind == 'D') {
            // "D" must be the very last line, with no result left open.
            if (open || !line.empty() || !answer.empty()) brokenAnswer(wav);
            return;
        }
        if (kind == 'E') {
            if (!open || !line.empty()) brokenAnswer(wav);
            onResult(*open);
            open.reset();
            continue;
        }
        if (!takeSpace(line)) brokenAnswer(wav);
        if (kind == 'R') {
            if (open) brokenAnswer(wav);
            open.emplace();
            if (!takeRange(line, open->range) || !line.empty()) brokenAnswer(wav);
        } else if (kind == 'W') {
            RecognizedRange range;
            if (!open || !takeRange(line, range) || !takeSpace(line)) brokenAnswer(wav);
            RecognizedRun run{std::string(line), std::nullopt};
            if (!std::isnan(range.start) || !std::isnan(range.end)) run.range = range;
            open->runs.push_back(std::move(run));
        } else {
            brokenAnswer(wav);
        }
    }
    brokenAnswer(wav);  // no "D"
}

// The outer optional is empty when the socket has ended or failed, the inner one when a datagram
// came but is unusable, so the caller can tell the two apart.
std::optional<std::optional<ReceivedRequest>> receiveRequest(int socket) {
    std::array<char, 8192> text{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    iovec vector{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t n;
    do {
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    UniqueFd answer;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
            // Owned from here on, so the descriptor is closed if the request is refused below.
            answer.reset(fd);
        }
    }
    // A truncated datagram could still decode, with its path cut short, so the flags are checked
    // first.
    std::optional<SegmentRequest> request =
        (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0
            ? decodeRequest(std::string_view(text.data(), static_cast<std::size_t>(n)))
            : std::nullopt;
    if (!answer || !request) return std::optional<ReceivedRequest>();
    return std::optional<ReceivedRequest>(ReceivedRequest{std::move(*request), std::move(answer)});
}

// Asks without waiting. On the write end of a pipe, poll reports POLLERR once the reader has
// closed, as recognize() does on a stop; a pipe that is merely full gives no event, hence false.
bool answerReaderGone(int fd) {
    pollfd watched{fd, POLLOUT, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace kotovane
