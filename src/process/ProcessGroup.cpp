#include "process/ProcessGroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/Errors.h"
#include "core/UniqueFd.h"

extern char** environ;

namespace kotovane {

namespace {

using Clock = std::chrono::steady_clock;

// Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

struct SpawnActions {
    posix_spawn_file_actions_t value;
    SpawnActions() { ::posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&value); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { ::posix_spawnattr_init(&value); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The processes of the group that have not exited yet (zombies do not count), read
// from /proc: the third field after the command name in /proc/<pid>/stat is the group.
std::vector<pid_t> liveMembers(pid_t group) {
    std::vector<pid_t> members;
    DIR* proc = ::opendir("/proc");
    if (!proc) return members;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name(entry->d_name);
        pid_t pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size()) continue;
        std::array<char, 64> path{};
        std::snprintf(path.data(), path.size(), "/proc/%d/stat", static_cast<int>(pid));
        UniqueFd stat(::open(path.data(), O_RDONLY | O_CLOEXEC));
        if (!stat) continue;
        std::array<char, 1024> buffer{};
        const ssize_t n = ::read(stat.get(), buffer.data(), buffer.size() - 1);
        if (n <= 0) continue;
        const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t close = text.rfind(')');
        if (close == std::string_view::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (std::sscanf(buffer.data() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
            continue;
        if (pgrp == group && state != 'Z' && state != 'X') members.push_back(pid);
    }
    ::closedir(proc);
    return members;
}

// Waits until no live member of the group remains or the deadline passes; true when
// none remains. Sleeps on the members' pidfds, so an exit wakes it at once.
bool awaitMembers(pid_t group, Clock::time_point deadline) {
    for (;;) {
        const std::vector<pid_t> members = liveMembers(group);
        if (members.empty()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        auto timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        std::vector<UniqueFd> owners;
        std::vector<pollfd> watched;
        for (pid_t member : members) {
            UniqueFd fd(openPidfd(member));
            if (!fd) {
                // Gone meanwhile (ESRCH), or no pidfds here: look again shortly.
                timeout = std::min(timeout, std::chrono::milliseconds(10));
                continue;
            }
            watched.push_back(pollfd{fd.get(), POLLIN, 0});
            owners.push_back(std::move(fd));
        }
        ::poll(watched.data(), watched.size(), static_cast<int>(timeout.count()));
    }
}

// Starts program like posix_spawn with the settings of the constructor, and asks
// the kernel to kill the child when the calling thread ends. Between fork and exec
// the child makes only async-signal-safe calls. Returns the pid, or -errno.
pid_t spawnDyingWithCaller(const char* program, char* const argv[],
                           const std::vector<int>& descriptors) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -errno;
    UniqueFd reportIn(report[0]);
    // Above every target, so that no dup2 of the child overwrites it.
    const int targets = static_cast<int>(descriptors.size());
    UniqueFd reportOut(::fcntl(report[1], F_DUPFD_CLOEXEC, targets));
    const int moveError = errno;
    ::close(report[1]);
    if (!reportOut) return -moveError;

    // No handler of this process may run in the child before its dispositions are reset.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigemptyset(&standard.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the request was in place.
        if (::getppid() != parent) ::_exit(127);
        for (int target = 0; target < targets; ++target) {
            if (::dup2(descriptors[target], target) < 0) {
                const int err = errno;
                [[maybe_unused]] const ssize_t n = ::write(reportOut.get(), &err, sizeof err);
                ::_exit(127);
            }
        }
        ::syscall(SYS_close_range, targets, ~0U, 4 /* CLOSE_RANGE_CLOEXEC */);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, environ);
        const int err = errno;
        [[maybe_unused]] const ssize_t n = ::write(reportOut.get(), &err, sizeof err);
        ::_exit(127);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return -forkError;
    reportOut.reset();
    int err = 0;
    ssize_t n;
    do {
        n = ::read(reportIn.get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof err) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -err;
    }
    return pid;
}

}  // namespace

ProcessGroup::ProcessGroup(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments, std::vector<int> descriptors,
                           std::string_view role, bool diesWithCaller) {
    // A descriptor already among the targets could be overwritten by an earlier dup2 of
    // the child; move such ones out of the way first.
    const int targets = static_cast<int>(descriptors.size());
    std::vector<UniqueFd> moved(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        if (descriptors[i] >= targets) continue;
        moved[i].reset(::fcntl(descriptors[i], F_DUPFD_CLOEXEC, targets));
        if (!moved[i]) throw PlatformError::fromErrno("標準入出力の準備", program, errno);
        descriptors[i] = moved[i].get();
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    if (diesWithCaller) {
        const pid_t pid = spawnDyingWithCaller(program.c_str(), argv.data(), descriptors);
        if (pid < 0) throw PlatformError::fromErrno(std::string(role) + "を起動", program, -pid);
        pid_ = pid;
        return;
    }

    SpawnActions actions;
    for (int target = 0; target < targets; ++target)
        ::posix_spawn_file_actions_adddup2(&actions.value, descriptors[target], target);
    ::posix_spawn_file_actions_addclosefrom_np(&actions.value, targets);

    SpawnAttributes attributes;
    ::posix_spawnattr_setflags(
        &attributes.value, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attributes.value, 0);
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes.value, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes.value, &signals);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value,
                                 argv.data(), environ);
    if (rc != 0) throw PlatformError::fromErrno(std::string(role) + "を起動", program, rc);
    pid_ = pid;
}

ProcessGroup::~ProcessGroup() {
    finish();
}

bool ProcessGroup::hasExited() const {
    if (reaped_) return true;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;  // ECHILD: reaped behind our back (SIGCHLD ignored)
    return info.si_pid != 0;
}

int ProcessGroup::finish() noexcept {
    if (reaped_) return status_;
    // The child is not reaped yet, so its pid, and with it the group id, cannot have
    // been handed to another process: signalling the group is safe.
    ::kill(-pid_, SIGTERM);
    ::kill(-pid_, SIGCONT);  // a stopped member would otherwise hold SIGTERM pending
    if (!awaitMembers(pid_, Clock::now() + terminationGrace)) {
        ::kill(-pid_, SIGKILL);
        awaitMembers(pid_, Clock::now() + terminationGrace);
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    // Without a status (reaped elsewhere) the run cannot count as a success.
    status_ = result == pid_ ? status : (255 << 8);
    reaped_ = true;
    return status_;
}

}  // namespace kotovane
