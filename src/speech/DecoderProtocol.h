// What the recogniser and its decoder process say to each other.
//
// The recogniser sends each request as one datagram on a SOCK_SEQPACKET socket, with the
// write end of a pipe attached (SCM_RIGHTS); the decoder process answers on that pipe
// alone, in text lines:
//   "R <start> <end>"          a result begins, with its range
//   "W <start> <end> <text>"   one run of it (text as the run has it, to the line's end)
//   "E"                        the result ends
//   "D"                        the segment is done: nothing follows
//   "X <message>"              the segment failed with this message: nothing follows
//   "P <fraction>"             how far the request has got (0 to 1), between results
// Times are shortest round-trip decimals, so they arrive exactly as computed. On the
// socket itself the decoder process says once "R" (ready) or "X <message>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "speech/Recognizer.h"
#include "speech/Segments.h"

namespace kotovane {

struct SegmentRequest {
    SampleRange range;
    std::filesystem::path wav;
    std::uint64_t work = 0;  // the expected cost (decodingWork): what to start first
    WorkTurn turn = 0;       // the window's place in the order of work (Recognizer.h)
};

// "<first> <count> <work> <turn> <path>"
std::string encodeRequest(const SegmentRequest& request);
std::optional<SegmentRequest> decodeRequest(std::string_view datagram);

// A request as the decoder process receives it, with the pipe it answers on.
struct ReceivedRequest {
    SegmentRequest request;
    UniqueFd answer;
};

// Receives one datagram and the descriptor attached to it from socket, blocking until one
// comes: nullopt at the end of the socket (or on its failure); an empty request for a
// datagram without a descriptor or that does not parse (it gets no answer, the caller
// drops it).
std::optional<std::optional<ReceivedRequest>> receiveRequest(int socket);

// Whether the recogniser has closed the read end of an answer pipe: it no longer wants
// the answer (a stop). Does not block.
bool answerReaderGone(int fd);

// A request that waits for a decoder: its window's turn and its expected cost.
struct WaitingRequest {
    WorkTurn turn = 0;
    std::uint64_t work = 0;
};

// Which of the waiting requests (in arrival order) a free decoder starts: of those of
// the lowest turn, the costliest among the first `horizon` (the earliest of equals).
// The window begun first has first claim on every decoder, so that windows finish one
// after another and each is saved as soon as it can be; within a window the longest
// segments start first, so that a window's last segments are short ones and the
// decoders finish the run close together. Requires a non-empty list.
std::size_t nextRequest(std::span<const WaitingRequest> waiting, std::size_t horizon);

// The requests a window (a turn) has sent, those done included.
struct TurnRequests {
    WorkTurn turn = 0;
    std::size_t requests = 0;
};

// The latest turn whose requests free decoders may start, from the windows not yet
// done in turn order (the first of them still has a request running or waiting): the
// first two, and each later one while the windows before it have sent fewer than two
// requests per decoder. That keeps every decoder busy while the earliest window's last
// requests end; further ahead a decoder would finish work that then waits, unsaved,
// for the windows before it, and a stop would lose it. Requires a non-empty list.
WorkTurn lastTurnInReach(std::span<const TurnRequests> windows, std::size_t decoders);

void appendResult(std::string& out, const RecognitionResult& result);
inline constexpr std::string_view kSegmentDone = "D\n";
std::string segmentFailure(std::string_view message);
std::string progressLine(double fraction);
// The fraction of a "P" line (without its newline); nullopt for any other line.
std::optional<double> progressOf(std::string_view line);

// An answer cut short or garbled: its decoder, perhaps the whole decoder process, died.
class BrokenAnswer : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// Replays the answer of one segment: calls onResult for each result in order ("P"
// lines are skipped). Throws
// PlatformError with the decoder's message for "X", and BrokenAnswer naming wav when the
// answer is cut short or garbled.
void replayAnswer(std::string_view answer, const std::filesystem::path& wav,
                  const std::function<void(const RecognitionResult&)>& onResult);

}  // namespace kotovane
