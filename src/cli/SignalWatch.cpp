#include "cli/SignalWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kotovane::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe the handler writes to, and the handlers that were there before; set and
// cleared by the one SignalWatch on the main thread, read by the handler.
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[3];
bool gInstalled = false;

extern "C" void onTerminatingSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int saved = errno;
    [[maybe_unused]] ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch() {
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onTerminatingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
    gInstalled = true;
}

SignalWatch::~SignalWatch() {
    if (gInstalled) {
        for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
        gInstalled = false;
    }
    for (int& fd : gPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int SignalWatch::descriptor() const noexcept {
    return gPipe[0];
}

bool SignalWatch::drain() const {
    unsigned char buffer[16];
    bool any = false;
    while (gPipe[0] >= 0 && ::read(gPipe[0], buffer, sizeof buffer) > 0) any = true;
    return any;
}

}  // namespace kotovane::cli
