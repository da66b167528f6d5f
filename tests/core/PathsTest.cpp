/*
 * Checks how folders are located: the user's data folder from the environment or the user
 * database, and the installed files from a program's own path. The install tests build real trees
 * in a temporary folder, because the outcome depends on which folders and files exist there. They
 * go from an installed tree and the same tree moved, over a build tree and lookups that must fail,
 * to the running test binary itself.
 */
#include "core/Paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// An XDG_DATA_HOME that is unset, empty or relative is passed over in favour of HOME, and an unset
// or relative HOME in favour of the user database. With "relative/xdg" and /home/someone the
// result is /home/someone/.local/share; the XDG value itself gets no such suffix.
TEST(DataHome, XdgWhenAbsoluteElseHomeElseTheUserDatabase) {
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // getpwuid returns a pointer to storage that a later call may overwrite, so the folder is
    // copied into a path before dataHome runs.
    const fs::path fromDatabase = fs::path(entry->pw_dir) / ".local" / "share";
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/data/xdg", "/home/someone", fs::path("/data/xdg")},
        {std::nullopt, "/home/someone", fs::path("/home/someone/.local/share")},
        {"", "/home/someone", fs::path("/home/someone/.local/share")},
        {"relative/xdg", "/home/someone", fs::path("/home/someone/.local/share")},
        {std::nullopt, "relative/home", fromDatabase},
        {std::nullopt, std::nullopt, fromDatabase},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(dataHome(), c.expected) << "XDG_DATA_HOME=" << c.xdg.value_or("(unset)")
                                          << " HOME=" << c.home.value_or("(unset)");
    }
}

// An installed tree: the program, its data and one helper.
void makeInstall(const fs::path& prefix) {
    // Empty files are enough, since the lookups go by place and kind of file, not by content.
    writeFile(prefix / "bin" / "kotovane", "");
    fs::create_directories(prefix / "share" / "kotovane");
    writeFile(prefix / "libexec" / "kotovane" / "kotovane-recognize", "");
}

TEST(InstallPaths, FoundRelativeToTheProgramAndMovedWithTheTree) {
    TempDir temp;
    const fs::path first = temp.path() / "usr";
    makeInstall(first);
    EXPECT_EQ(resourceDirectoryFor(first / "bin" / "kotovane"), first / "share" / "kotovane");
    EXPECT_EQ(helperProgramFor(first / "bin" / "kotovane", "kotovane-recognize"),
              first / "libexec" / "kotovane" / "kotovane-recognize");
    // A helper program finds the same prefix from its own folder.
    EXPECT_EQ(resourceDirectoryFor(first / "libexec" / "kotovane" / "kotovane-recognize"),
              first / "share" / "kotovane");

    // The whole tree moved elsewhere is found where it now is.
    const fs::path moved = temp.path() / "opt" / "elsewhere";
    // Only the parent is created: rename makes the last component itself, but fails if the folder
    // above it is missing.
    fs::create_directories(moved.parent_path());
    fs::rename(first, moved);
    EXPECT_EQ(resourceDirectoryFor(moved / "bin" / "kotovane"), moved / "share" / "kotovane");
    EXPECT_EQ(helperProgramFor(moved / "bin" / "kotovane", "kotovane-recognize"),
              moved / "libexec" / "kotovane" / "kotovane-recognize");
}

// The programs under src/app and tests/ui are never created, so the prefix must follow from their
// paths alone. For build/src/app/kotovane it lies two folders above app.
TEST(InstallPaths, BuildTreeProgramsFindTheMirroredLayoutAtItsTop) {
    TempDir temp;
    const fs::path build = temp.path() / "build";
    fs::create_directories(build / "share" / "kotovane");
    writeFile(build / "libexec" / "kotovane" / "kotovane-diarize", "");
    for (const fs::path& program :
         {build / "src" / "app" / "kotovane", build / "tests" / "ui" / "kotovane_ui_tests",
          build / "libexec" / "kotovane" / "kotovane-diarize"}) {
        EXPECT_EQ(installPrefixFor(program), build) << program;
        EXPECT_EQ(helperProgramFor(program, "kotovane-diarize"),
                  build / "libexec" / "kotovane" / "kotovane-diarize")
            << program;
    }
}

TEST(InstallPaths, NothingWhenAbsentTooFarAboveOrNotAFile) {
    TempDir temp;
    // The data folder really exists here, so the first lookup below fails through distance alone.
    fs::create_directories(temp.path() / "share" / "kotovane");
    // Four folders below the data's prefix: out of reach.
    EXPECT_EQ(installPrefixFor(temp.path() / "a" / "b" / "c" / "d" / "program"), std::nullopt);
    EXPECT_EQ(installPrefixFor("relative/bin/kotovane"), std::nullopt);
    EXPECT_EQ(installPrefixFor("/kotovane"), std::nullopt);
    // A folder in the helper's place is no program.
    fs::create_directories(temp.path() / "libexec" / "kotovane" / "kotovane-recognize");
    // From bin the prefix is one folder up and within reach, so these two fail because of the
    // helper itself: first a folder in its place, then nothing at all.
    EXPECT_EQ(helperProgramFor(temp.path() / "bin" / "kotovane", "kotovane-recognize"),
              std::nullopt);
    EXPECT_EQ(helperProgramFor(temp.path() / "bin" / "kotovane", "kotovane-missing"), std::nullopt);
}

TEST(InstallPaths, TheRunningTestFindsTheBuildTree) {
    // An unknown program becomes an empty path, which fails the comparison instead of reading an
    // empty optional.
    EXPECT_EQ(runningProgram().value_or(fs::path()).parent_path().filename(), "core");
    EXPECT_EQ(resourceDirectory(), fs::path(KOTOVANE_BUILD_DIR) / "share" / "kotovane");
}

}  // namespace
}  // namespace kotovane
