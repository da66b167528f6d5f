// The descriptor owner, writing a whole buffer, and the core count.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <string>
#include <thread>

#include "core/Cores.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"

namespace kotovane {
namespace {

bool isOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhateverTheWayItGoes) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int kept = ends[0];
    {
        UniqueFd first(ends[0]);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), kept);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(isOpenDescriptor(kept));
    }
    EXPECT_FALSE(isOpenDescriptor(kept));

    UniqueFd writer(ends[1]);
    EXPECT_EQ(writer.close(), 0);
    EXPECT_FALSE(writer);
    EXPECT_FALSE(isOpenDescriptor(ends[1]));
}

TEST(UniqueFd, OpenAddsCloseOnExecAndReportsFailure) {
    const UniqueFd fd = UniqueFd::open("/dev/null", O_RDONLY);
    ASSERT_TRUE(fd);
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
    errno = 0;
    const UniqueFd missing = UniqueFd::open("/nonexistent/kotovane", O_RDONLY);
    EXPECT_FALSE(missing);
    EXPECT_EQ(errno, ENOENT);
}

// A signal that interrupts the writer while the pipe is full: the write returns EINTR
// or a short count, and writeAll must carry on until every byte is through.
extern "C" void ignoreAlarm(int) {}

TEST(WriteAll, WritesEverythingThroughShortWritesAndInterruptions) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // Much more than a pipe holds, so the writer blocks and is interrupted.
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);

    struct sigaction action {};
    action.sa_handler = ignoreAlarm;  // no SA_RESTART: blocked writes end with EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
    itimerval every{{0, 2000}, {0, 2000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);

    std::string received;
    std::thread drain([&] {
        // The alarms are for the writer: this thread blocks them (and would retry a read
        // they interrupted), so it never stops draining while the writer waits.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
            if (received.size() % (256 << 10) < sizeof buffer) ::usleep(1000);  // let it fill
        }
    });
    const int err = writeAll(writer.get(), bytes);
    writer.reset();
    drain.join();

    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, ReturnsTheErrnoOfTheFailingWrite) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd writer(ends[1]);
    ::close(ends[0]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ::sigaction(SIGPIPE, &ignore, &old);
    EXPECT_EQ(writeAll(writer.get(), std::string_view("x")), EPIPE);
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(writeAll(-1, std::string_view("x")), EBADF);
}

TEST(Cores, CountsTheAffinityMaskNotTheMachine) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));

    // Narrowed to one core (the first this process may use), the count follows.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned narrowed = usableCores();
    ::sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace kotovane
