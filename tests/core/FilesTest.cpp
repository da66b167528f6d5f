// The descriptor owner, writing a whole buffer, and the core count.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "core/BoundedRead.h"
#include "core/Cores.h"
#include "core/Errors.h"
#include "core/FileWrites.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"
#include "support/TestSupport.h"

namespace kotovane {
namespace {

bool isOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// The names in a folder.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(WriteFileAtomically, ReplacesTheWholeContentAndLeavesNoOtherFile) {
    test::TempDir dir;
    const std::filesystem::path path = dir.path() / "manifest";
    writeFileAtomically(path, "one");
    writeFileAtomically(path, std::string("two\0three", 9), 0600);
    EXPECT_EQ(test::readFile(path), std::string("two\0three", 9));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"manifest"});
}

// A process killed while it writes (here by the kernel, at a file-size limit halfway
// through) leaves the old file and no hidden temporary file beside it.
TEST(WriteFileAtomically, AProcessKilledWhileItWritesLeavesNothingBehind) {
    test::TempDir dir;
    const std::filesystem::path path = dir.path() / "batch.sbatch";
    test::writeFile(path, "before");
    ASSERT_TRUE(
        test::killedWhileWriting([&] { writeFileAtomically(path, std::string(2 << 20, 'x')); }));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"batch.sbatch"});
    EXPECT_EQ(test::readFile(path), "before");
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

// What another program left is read only as a regular file, and only as far as a limit.
// The memory left: MemAvailable as the kernel writes it (in kB), and a control group's
// limit less what it uses; a group without a limit, or texts of no number, say nothing.
TEST(Memory, ReadsTheKernelsFiguresAndTheControlGroupsRoom) {
    const std::string meminfo =
        "MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:   22000000 kB\n";
    EXPECT_EQ(memAvailableOf(meminfo), std::uint64_t(22000000) * 1024);
    EXPECT_EQ(memAvailableOf("MemTotal: 5 kB\n"), std::nullopt);
    EXPECT_EQ(memAvailableOf("XMemAvailable: 5 kB\n"), std::nullopt);
    EXPECT_EQ(cgroupRoomOf("4294967296\n", "1073741824\n"), std::uint64_t(3) << 30);
    EXPECT_EQ(cgroupRoomOf("1000\n", "2000\n"), 0u);
    EXPECT_EQ(cgroupRoomOf("max\n", "1073741824\n"), std::nullopt);
    EXPECT_EQ(cgroupRoomOf("", ""), std::nullopt);
    // This machine's own figures: some memory, never more than it has.
    const auto room = availableMemory();
    ASSERT_TRUE(room);
    EXPECT_GT(*room, 0u);
    EXPECT_LE(*room,
              std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE)));
}

TEST(BoundedRead, ReadsOnlyRegularFilesUpToTheLimit) {
    char pattern[] = "/tmp/kotovane-bounded-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "small") << "0123456789";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // must not block
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    const struct {
        const char* name;
        std::size_t limit;
        FileReadStatus status;
        const char* bytes;
    } cases[] = {
        {"small", 10, FileReadStatus::read, "0123456789"},
        {"small", 9, FileReadStatus::tooLarge, ""},
        {"missing", 10, FileReadStatus::missing, ""},
        {"fifo", 10, FileReadStatus::notRegular, ""},
        {"zero", 10, FileReadStatus::notRegular, ""},
    };
    for (const auto& c : cases) {
        const FileRead read = readRegularFile(dir / c.name, c.limit);
        EXPECT_EQ(read.status, c.status) << c.name << " " << c.limit;
        EXPECT_EQ(read.bytes, c.bytes) << c.name << " " << c.limit;
    }
    EXPECT_EQ(readFileTail(dir / "small", 4), "6789");
    EXPECT_EQ(readFileTail(dir / "small", 40), "0123456789");
    EXPECT_EQ(readFileTail(dir / "fifo", 4), "");
    std::filesystem::remove_all(dir);
}

// A library's own English text never is the whole message the user reads.
TEST(UserMessage, LibraryFailuresReadInJapanese) {
    const auto caught = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& error) {
            return userMessage(error);
        }
        return std::string("(nothing thrown)");
    };
    // Reading a folder as a file: "basic_filebuf::underflow error reading the file".
    const std::string underflow = caught([] {
        std::ifstream in("/");
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    });
    EXPECT_EQ(underflow, "ファイルを読み書きできません。（ファイルではなくフォルダです）");
    const std::string missing =
        caught([] { (void)std::filesystem::file_size("/nonexistent/kotovane-file"); });
    EXPECT_TRUE(missing.starts_with("ファイルを操作できません: /nonexistent/kotovane-file（"))
        << missing;
    EXPECT_EQ(caught([] { throw std::bad_alloc(); }), "メモリが足りません。");
    EXPECT_EQ(caught([] { throw TranscribeError("独自の文"); }), "独自の文");
    EXPECT_EQ(caught([] { throw std::runtime_error("ICU text"); }),
              "予期しないエラーが発生しました。（ICU text）");
    EXPECT_EQ(caught([] { throw std::runtime_error("読めません"); }), "読めません");
}

}  // namespace
}  // namespace kotovane
