// A small HTTP/1.1 server on 127.0.0.1 for the download tests: serves one body at any
// path, honours "Range: bytes=N-", and can answer 404, cut the body short, or stall.
// Threads: the server runs on its own thread; the test thread sets the behaviour
// between downloads and reads what was asked (mutex_ guards both).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kotovane::testing {

class LoopbackServer {
  public:
    enum class Mode { serve, notFound, cutAt, stall, trickle };

    explicit LoopbackServer(std::string body) : body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::pipe2(wake_.data(), O_CLOEXEC);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~LoopbackServer() {
        thread_.request_stop();
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::string url(const std::string& path = "ggml-test.bin") const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    void setMode(Mode mode, std::size_t cut = 0) {
        const std::lock_guard lock(mutex_);
        mode_ = mode;
        cut_ = cut;
    }
    void setBody(std::string body) {
        const std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }
    // The "Range" header of each request, empty when it had none.
    std::vector<std::string> ranges() const {
        const std::lock_guard lock(mutex_);
        return ranges_;
    }

  private:
    bool waitReadable(int fd, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd watched[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) continue;
            if (watched[1].revents) return false;
            if (watched[0].revents) return true;
        }
        return false;
    }

    void sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void serve(const std::stop_token& stop) {
        while (waitReadable(listener_, stop)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            std::array<char, 4096> buffer{};
            while (request.find("\r\n\r\n") == std::string::npos && waitReadable(client, stop)) {
                const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                request.append(buffer.data(), static_cast<std::size_t>(n));
            }
            answer(client, request, stop);
            ::close(client);
        }
    }

    void answer(int client, const std::string& request, const std::stop_token& stop) {
        std::string range;
        for (const char* header : {"Range: ", "range: "}) {
            const std::size_t at = request.find(header);
            if (at != std::string::npos)
                range = request.substr(at + 7, request.find("\r\n", at) - at - 7);
        }
        std::string body;
        Mode mode;
        std::size_t cut;
        {
            const std::lock_guard lock(mutex_);
            ranges_.push_back(range);
            body = body_;
            mode = mode_;
            cut = cut_;
        }
        if (mode == Mode::notFound) {
            sendAll(client,
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n"
                    "\r\nnot found");
            return;
        }
        std::size_t from = 0;
        if (range.starts_with("bytes=")) from = std::stoul(range.substr(6));
        std::string head = from > 0
                               ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                     std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                     "/" + std::to_string(body.size()) + "\r\n"
                               : "HTTP/1.1 200 OK\r\n";
        head += "Content-Length: " + std::to_string(body.size() - from) +
                "\r\nConnection: close\r\n\r\n";
        sendAll(client, head);
        if (mode == Mode::serve) {
            sendAll(client, std::string_view(body).substr(from));
        } else {
            sendAll(client, std::string_view(body).substr(from, cut > from ? cut - from : 0));
            if (mode == Mode::stall) waitReadable(wake_[0], stop);  // until the server ends
            // Two bytes every half second, until the body or the server ends.
            for (std::size_t at = std::max(cut, from); mode == Mode::trickle && at < body.size();
                 at += 2) {
                pollfd wake{wake_[0], POLLIN, 0};
                if (stop.stop_requested() || ::poll(&wake, 1, 500) != 0) break;
                if (::send(client, body.data() + at, std::min<std::size_t>(2, body.size() - at),
                           MSG_NOSIGNAL) <= 0)
                    break;
            }
        }
    }

    mutable std::mutex mutex_;
    std::string body_;                 // guarded by mutex_
    Mode mode_ = Mode::serve;          // guarded by mutex_
    std::size_t cut_ = 0;              // guarded by mutex_
    std::vector<std::string> ranges_;  // guarded by mutex_
    int listener_ = -1;
    int port_ = 0;
    std::array<int, 2> wake_{-1, -1};
    std::jthread thread_;
};

}  // namespace kotovane::testing
