// A recogniser's process (kotovane-recognize, kotovane-whisper) and our end of its
// request socket (see speech/DecoderProtocol.h).
#pragma once

#include <poll.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/UniqueFd.h"
#include "process/ProcessGroup.h"
#include "speech/DecoderProtocol.h"

namespace kotovane {

// Blocks until one of the descriptors has an event; retries on EINTR. Throws
// PlatformError naming what.
void awaitEvents(std::vector<pollfd>& watched, const std::filesystem::path& what);

// Threads: submit() and hungUp() from any thread; the owner of the last reference
// destroys it.
class DecoderHost {
  public:
    // Starts program with argv (argv[0] first) in a process group of its own, the
    // socket as its descriptor 3 and /dev/null as its standard streams.
    DecoderHost(const std::filesystem::path& program, const std::vector<std::string>& argv);

    // Closing the socket ends the process (and its decoders); the group is then reaped,
    // and ended if it is slow to go.
    ~DecoderHost() { socket_.reset(); }

    DecoderHost(const DecoderHost&) = delete;
    DecoderHost& operator=(const DecoderHost&) = delete;

    // Waits for the model to load. Throws the process's own failure, PlatformError when
    // it ends first, CancellationError on a stop.
    void awaitReady(const std::stop_token& stop);

    // Asks for one segment, its answer to go to answerFd; false when the process is gone.
    bool submit(const SegmentRequest& request, int answerFd);

    // Whether the process has closed its end (it ended).
    bool hungUp() const;

  private:
    std::filesystem::path program_;
    UniqueFd socket_;
    std::optional<ProcessGroup> group_;  // destroyed after the socket is closed
};

}  // namespace kotovane
