/*
 * Starts a recogniser process joined to us by a socket pair, and passes it requests over that
 * socket. After construction, awaitReady() takes the single start-up message; submit() then sends
 * one datagram per request together with the descriptor to answer on. Answers never come back
 * through the socket, so hungUp() needs to look only for its closing.
 */
#include "speech/DecoderHost.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/Errors.h"
#include "process/ChildDescriptors.h"
#include "process/StopWake.h"

namespace kotovane {

// Blocks until one of the descriptors has an event; retries on EINTR.
void awaitEvents(std::vector<pollfd>& watched, const std::filesystem::path& what) {
    while (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno != EINTR)
            throw PlatformError::fromErrno("音声認識の結果を待つことが", what, errno);
    }
}

DecoderHost::DecoderHost(const std::filesystem::path& program, const std::vector<std::string>& argv)
    : program_(program) {
    std::array<int, 2> ends{};
    // SOCK_SEQPACKET keeps message boundaries, so one send is one whole request. Close-on-exec
    // keeps other children from inheriting an end and holding the connection open.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        throw PlatformError::fromErrno("音声認識プログラムとの接続を作成", program, errno);
    }
    socket_.reset(ends[0]);
    // Closed when the constructor returns. If we kept it, the process's exit would not show as a
    // hang-up on socket_.
    const UniqueFd theirs(ends[1]);
    const UniqueFd nothing = openNullDevice(O_RDWR, "音声認識プログラムの標準入出力を用意");
    // A group of its own: a Ctrl+C in the terminal reaches us, and we stop it.
    group_.emplace(program, argv,
                   std::vector<int>{nothing.get(), nothing.get(), nothing.get(), theirs.get()},
                   "音声認識プログラム");
}

void DecoderHost::awaitReady(const std::stop_token& stop) {
    const StopWake wake(stop);
    std::vector<pollfd> watched{{socket_.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    awaitEvents(watched, program_);
    throwIfCancelled(stop);
    std::array<char, 4096> text{};
    ssize_t n;
    do {
        n = ::recv(socket_.get(), text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    // An end of the socket or a receive error becomes an empty text, which falls through to the
    // last throw.
    const std::string_view said(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (said == "R") return;
    if (said.starts_with("X ")) throw PlatformError(std::string(said.substr(2)));
    throw PlatformError("音声認識プログラムが終了しました: " + program_.string());
}

// SCM_RIGHTS gives the receiver a duplicate of answerFd; the caller still owns its own copy and
// has to close it.
bool DecoderHost::submit(const SegmentRequest& request, int answerFd) {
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
        // MSG_NOSIGNAL turns a vanished process into an error return; without it, SIGPIPE would by
        // default end our program.
        n = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(text.size());
}

bool DecoderHost::hungUp() const {
    pollfd watched{socket_.get(), POLLRDHUP, 0};
    // The zero timeout makes this a snapshot: the process may end right afterwards, so submit()
    // can still return false.
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

}  // namespace kotovane
