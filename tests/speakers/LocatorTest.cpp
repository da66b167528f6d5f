/*
 * Checks the search for the diarization script, which tries the path in an environment variable,
 * then the resources directory, then the user's data directory, and returns the first readable
 * file. The table test puts some kind of entry at each of the three places, runs the search
 * through locateAsUser and compares the path it returns. The remaining tests call the search
 * directly for relative paths, the fallback to HOME and repeated calls. The environment and the
 * current directory belong to the whole process, so they are set before the search and the
 * directory is put back right after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "speakers/DiarizationLocator.h"
#include "support/TestSupport.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// What sits at one candidate's path.
enum class Entry { none, readable, notExecutable, unreadable, directory, danglingLink };

// Which candidate the search should return.
enum class Winner { none, environment, resources, userData };

// One row of the table, with the three places in the order they are searched. The name also
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct LocatorCase {
    const char* name;
    Entry environment;
    Entry resources;
    Entry userData;
    Winner expected;
};

// GoogleTest prints the parameter through this operator, so a failure shows the case's name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const LocatorCase& c) {
    return os << c.name;
}

// The search as an unprivileged user when this process is root, to whom every file
// is readable: a forked child drops to "nobody" and sends back what it found.
std::optional<fs::path> locateAsUser(const std::optional<fs::path>& resources) {
    // Without root the permission bits already bind this process, so no child is needed.
    if (::geteuid() != 0) return DiarizationLocator::locateScriptIn(resources);
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        // The group goes first: once the user is no longer root, the process may not change its
        // group. If either call fails the child leaves with status 2, since a search still run as
        // root would find unreadable files readable.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const auto found = DiarizationLocator::locateScriptIn(resources);
        // A leading "+" or "-" makes both outcomes non-empty, so an empty answer can only mean
        // that the child did not report.
        const std::string answer = found ? "+" + found->string() : "-";
        const bool sent = ::write(channel[1], answer.data(), answer.size()) ==
                          static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    // The read loop ends when no write end of the pipe is open any more, which is why the parent
    // closed its own copy first. The child is waited for only after that, so it cannot hang on a
    // full pipe while the parent waits for its exit.
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that failed must not pass for a search that found nothing, or the cases expecting no
    // script would succeed for the wrong reason.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
        throw std::runtime_error("the unprivileged search failed");
    if (answer[0] == '-') return std::nullopt;
    // Drops the "+" marker: "+/a/b.sh" becomes "/a/b.sh".
    return fs::path(answer.substr(1));
}

// Creates the given kind of entry at path. For none it makes nothing, not even the parent
// directory.
void place(const fs::path& path, Entry entry) {
    switch (entry) {
        case Entry::none:
            return;
        case Entry::readable:
            writeFile(path, "#!/bin/bash\necho '[]'\n");
            // Mode 0755, set explicitly so that the result does not depend on the umask.
            fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
            return;
        case Entry::notExecutable:
            writeFile(path, "echo '[]'\n");
            // Mode 0644: readable by all users but executable by none, which is still enough for
            // the search.
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
            return;
        case Entry::unreadable:
            writeFile(path, "echo '[]'\n");
            // With no bits set even the owner is refused, but root is not; this entry is the
            // reason for locateAsUser.
            fs::permissions(path, fs::perms::none);
            return;
        case Entry::directory:
            // A directory exists and may be readable, so the search has to look at the type as
            // well as at the permissions.
            fs::create_directories(path);
            return;
        case Entry::danglingLink:
            fs::create_directories(path.parent_path());
            // The target is never created, so the link itself exists while following it fails. The
            // parent has to be made first because create_symlink does not do so.
            fs::create_symlink(path.parent_path() / "gone.sh", path);
            return;
    }
}

class LocatorPrecedence : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(LocatorPrecedence, ReturnsFirstReadableCandidate) {
    const LocatorCase& c = GetParam();
    TempDir temp;
    // The child runs as another user and must be able to pass through this directory; closed to
    // others, it would hide all three candidates.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // The spaces check that the variable's value is taken as one path.
    const fs::path envScript = temp.path() / "custom dir" / "my script.sh";
    const fs::path resources = temp.path() / "resources";
    const fs::path dataHome = temp.path() / "data";
    const fs::path resourceScript = resources / "Diarization" / "diarize.sh";
    const fs::path userScript = dataHome / "Kotovane" / "Diarization" / "diarize.sh";
    fs::create_directories(resources);
    place(envScript, c.environment);
    place(resourceScript, c.resources);
    place(userScript, c.userData);

    // The variable is set in each case, so Entry::none here means that it names a missing file,
    // not that it is unset. Both variables are set before the fork, and the child inherits them.
    ScopedEnv env(DiarizationLocator::environmentVariable, envScript.string());
    ScopedEnv xdg("XDG_DATA_HOME", dataHome.string());

    std::optional<fs::path> expected;
    switch (c.expected) {
        case Winner::none:
            break;
        case Winner::environment:
            expected = envScript;
            break;
        case Winner::resources:
            expected = resourceScript;
            break;
        case Winner::userData:
            expected = userScript;
            break;
    }
    EXPECT_EQ(locateAsUser(resources), expected);
}

// For example, NothingReadableIsAbsent has a dangling link, then a directory, then nothing; all
// three are passed over and the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, LocatorPrecedence,
    ::testing::Values(LocatorCase{"EnvironmentWinsOverBoth", Entry::readable, Entry::readable,
                                  Entry::readable, Winner::environment},
                      LocatorCase{"MissingEnvironmentFallsToResources", Entry::none,
                                  Entry::readable, Entry::readable, Winner::resources},
                      LocatorCase{"UnreadableEnvironmentFallsToResources", Entry::unreadable,
                                  Entry::readable, Entry::none, Winner::resources},
                      LocatorCase{"EnvironmentNamingDirectoryIsSkipped", Entry::directory,
                                  Entry::readable, Entry::none, Winner::resources},
                      LocatorCase{"UserDataOnlyWithoutResourceScript", Entry::none, Entry::none,
                                  Entry::readable, Winner::userData},
                      LocatorCase{"UnreadableResourceFallsToUserData", Entry::none,
                                  Entry::unreadable, Entry::readable, Winner::userData},
                      LocatorCase{"DanglingResourceLinkFallsToUserData", Entry::none,
                                  Entry::danglingLink, Entry::readable, Winner::userData},
                      LocatorCase{"NoExecuteBitNeeded", Entry::notExecutable, Entry::none,
                                  Entry::none, Winner::environment},
                      LocatorCase{"NoExecuteBitNeededInUserData", Entry::none, Entry::none,
                                  Entry::notExecutable, Winner::userData},
                      LocatorCase{"NothingReadableIsAbsent", Entry::danglingLink, Entry::directory,
                                  Entry::none, Winner::none},
                      LocatorCase{"NothingAtAllIsAbsent", Entry::none, Entry::none, Entry::none,
                                  Winner::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Locator, RelativeEnvironmentPathIsTakenFromCurrentDirectory) {
    TempDir temp;
    writeFile(temp.path() / "sub" / "run.sh", "echo '[]'\n");
    const fs::path previous = fs::current_path();
    fs::current_path(temp.path());
    ScopedEnv env(DiarizationLocator::environmentVariable, "sub/run.sh");
    // Points to a directory that does not exist, so that a script installed for the real user
    // cannot be found instead.
    ScopedEnv xdg("XDG_DATA_HOME", (temp.path() / "data").string());
    const auto found = DiarizationLocator::locateScriptIn(std::nullopt);
    // Restored before the assertions, because a failing ASSERT_TRUE leaves the test at once and
    // later tests would start in a directory meant to be temporary.
    fs::current_path(previous);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->is_absolute());
    // Compares the files, not the spelling: the current directory may come back with symbolic
    // links resolved, and the two paths would then differ as text.
    EXPECT_TRUE(fs::equivalent(*found, temp.path() / "sub" / "run.sh"));
}

TEST(Locator, UserDataFallsBackToHomeWhenXdgUnsetOrRelative) {
    TempDir temp;
    const fs::path script =
        temp.path() / ".local" / "share" / "Kotovane" / "Diarization" / "diarize.sh";
    writeFile(script, "echo '[]'\n");
    ScopedEnv env(DiarizationLocator::environmentVariable, std::nullopt);
    ScopedEnv home("HOME", temp.path().string());
    {
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(DiarizationLocator::locateScriptIn(std::nullopt), script);
    }
    {
        // A relative XDG_DATA_HOME is treated as if it were unset, so the script under HOME is
        // found again.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(DiarizationLocator::locateScriptIn(std::nullopt), script);
    }
}

// The file is missing, then written, then removed, and each call must follow the disk. A
// remembered result, found or not, would fail the second or the third check.
TEST(Locator, EvaluatedAfreshOnEveryCall) {
    TempDir temp;
    const fs::path resources = temp.path() / "resources";
    const fs::path script = resources / "Diarization" / "diarize.sh";
    ScopedEnv env(DiarizationLocator::environmentVariable, std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", (temp.path() / "data").string());
    EXPECT_EQ(DiarizationLocator::locateScriptIn(resources), std::nullopt);
    writeFile(script, "echo '[]'\n");
    EXPECT_EQ(DiarizationLocator::locateScriptIn(resources), script);
    fs::remove(script);
    EXPECT_EQ(DiarizationLocator::locateScriptIn(resources), std::nullopt);
}

}  // namespace
}  // namespace kotovane
