#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/Errors.h"
#include "store/JobJson.h"
#include "store/JobStore.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

class JobStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kotovane-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    static Job job(Date created, const std::string& text = "word") {
        Job job;
        job.id = Uuid::random();
        job.source = "file:///media/talk.mp3";
        job.length = 60;
        job.language = "en-US";
        job.created = created;
        job.words = {{0, 1, text}};
        return job;
    }

    void writeFile(const fs::path& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(JobStoreTest, EmptyDirectoryLoadsNothing) {
    EXPECT_TRUE(JobStore::loadJobs(dir_).empty());
}

TEST_F(JobStoreTest, LoadsOnlyDecodableJsonFilesNewestFirst) {
    Job older = job(100), newer = job(200), middle = job(150);
    JobStore::saveJob(older, dir_);
    JobStore::saveJob(newer, dir_);
    writeFile(middle.id.string() + ".txt", encodeJob(middle));
    writeFile(middle.id.string() + ".JSON", encodeJob(middle));
    writeFile(".json", encodeJob(middle));
    writeFile("broken.json", "{not json");
    writeFile("truncated.json", encodeJob(middle).substr(0, 40));
    writeFile("empty.json", "");
    fs::create_directory(dir_ / "folder.json");
    ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0644), 0);  // must not block the loader

    std::vector<Job> jobs = JobStore::loadJobs(dir_);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0], newer);
    EXPECT_EQ(jobs[1], older);
}

TEST_F(JobStoreTest, UnreadableFileIsSkipped) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    Job kept = job(1), hidden = job(2);
    JobStore::saveJob(kept, dir_);
    JobStore::saveJob(hidden, dir_);
    fs::permissions(dir_ / hidden.fileName(), fs::perms::none);
    std::vector<Job> jobs = JobStore::loadJobs(dir_);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], kept);
}

TEST_F(JobStoreTest, EqualCreatedKeepListingOrder) {
    std::vector<Job> saved;
    for (int i = 0; i < 8; ++i) {
        saved.push_back(job(i % 2 == 0 ? 5 : 7, "n" + std::to_string(i)));
        JobStore::saveJob(saved.back(), dir_);
    }
    // The loader's order within equal dates is the order the directory lists its files.
    std::vector<std::string> listed;
    DIR* d = ::opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.ends_with(".json")) listed.push_back(name);
    }
    ::closedir(d);
    std::vector<std::string> expected;
    for (Date created : {7.0, 5.0}) {
        for (const std::string& name : listed) {
            for (const Job& j : saved)
                if (j.fileName() == name && j.created == created) expected.push_back(name);
        }
    }
    std::vector<std::string> loaded;
    for (const Job& j : JobStore::loadJobs(dir_)) loaded.push_back(j.fileName());
    EXPECT_EQ(loaded, expected);
}

TEST_F(JobStoreTest, SavingTwiceLeavesOneFileWithTheSecondContent) {
    Job first = job(1, "first");
    JobStore::saveJob(first, dir_);
    Job second = first;
    second.words = {{0, 1, "second"}};
    JobStore::saveJob(second, dir_);
    EXPECT_EQ(entries(), std::vector<std::string>{first.fileName()});
    EXPECT_EQ(readFile(dir_ / first.fileName()), encodeJob(second));
}

TEST_F(JobStoreTest, FileNamedOtherThanItsIdLoadsAndSavesUnderTheIdName) {
    Job j = job(1);
    writeFile("renamed.json", encodeJob(j));
    std::vector<Job> jobs = JobStore::loadJobs(dir_);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], j);
    JobStore::saveJob(jobs[0], dir_);
    std::vector<std::string> expected{j.fileName(), "renamed.json"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
}

TEST_F(JobStoreTest, DeleteRemovesTheFileAndAMissingFileIsSuccess) {
    Job j = job(1);
    JobStore::saveJob(j, dir_);
    JobStore::deleteJobFile(j.id, dir_);
    EXPECT_TRUE(entries().empty());
    EXPECT_NO_THROW(JobStore::deleteJobFile(j.id, dir_));
    EXPECT_NO_THROW(JobStore::deleteJobFile(j.id, dir_ / "missing"));
}

TEST_F(JobStoreTest, DeleteRefusesLinksAndDirectoriesAndLeavesThem) {
    Job linked = job(1), folder = job(2), target = job(3);
    JobStore::saveJob(target, dir_);
    fs::create_symlink(dir_ / target.fileName(), dir_ / linked.fileName());
    fs::create_directory(dir_ / folder.fileName());
    for (const Uuid& id : {linked.id, folder.id}) {
        try {
            JobStore::deleteJobFile(id, dir_);
            ADD_FAILURE() << "deleted " << id.string();
        } catch (const TranscribeError& error) {
            EXPECT_STREQ(error.what(), "作業履歴の保存ファイルを確認できません。");
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / linked.fileName()));
    EXPECT_TRUE(fs::is_directory(dir_ / folder.fileName()));
    EXPECT_TRUE(fs::is_regular_file(dir_ / target.fileName()));
}

TEST_F(JobStoreTest, UnlistableDirectoryThrowsNamingThePath) {
    for (const fs::path& path : {dir_ / "missing", dir_ / "file"}) {
        writeFile("file", "x");
        try {
            JobStore::loadJobs(path);
            ADD_FAILURE() << "listed " << path;
        } catch (const PlatformError& error) {
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(JobStoreTest, FailedSaveThrowsAndLeavesTheOldFile) {
    Job j = job(1, "old");
    JobStore::saveJob(j, dir_);
    const std::string before = readFile(dir_ / j.fileName());
    Job changed = j;
    changed.words = {{0, 1, "new"}};

    // Encoding fails before anything is written.
    Job bad = changed;
    bad.checkpoint = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(JobStore::saveJob(bad, dir_), PlatformError);

    // The directory does not exist.
    try {
        JobStore::saveJob(changed, dir_ / "missing");
        ADD_FAILURE();
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find((dir_ / "missing").string()), std::string::npos);
    }

    // The rename cannot replace what holds the name.
    Job blocked = job(2);
    fs::create_directories(dir_ / blocked.fileName() / "inside");
    EXPECT_THROW(JobStore::saveJob(blocked, dir_), PlatformError);
    EXPECT_TRUE(fs::is_directory(dir_ / blocked.fileName() / "inside"));

    if (::geteuid() != 0) {  // root writes into read-only folders
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(JobStore::saveJob(changed, dir_), PlatformError);
        fs::permissions(dir_, fs::perms::owner_all);
    }

    EXPECT_EQ(readFile(dir_ / j.fileName()), before);
    std::vector<std::string> expected{j.fileName(), blocked.fileName()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);  // no temporary file left behind
}

TEST_F(JobStoreTest, WriteFileAtomicallyReplacesContent) {
    fs::path path = dir_ / "export.srt";
    JobStore::writeFileAtomically(path, "one");
    JobStore::writeFileAtomically(path, std::string("two\0three", 9));
    EXPECT_EQ(readFile(path), std::string("two\0three", 9));
    EXPECT_EQ(entries(), std::vector<std::string>{"export.srt"});
}

class JobsDirectoryTest : public JobStoreTest {
  protected:
    void SetUp() override {
        JobStoreTest::SetUp();
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        JobStoreTest::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(JobsDirectoryTest, UsesXdgDataHomeAndCreatesParents) {
    ::setenv("XDG_DATA_HOME", (dir_ / "data" / "deep").c_str(), 1);
    fs::path jobs = JobStore::jobsDirectory();
    EXPECT_EQ(jobs, dir_ / "data" / "deep" / "Kotovane" / "Jobs");
    EXPECT_TRUE(fs::is_directory(jobs));
    EXPECT_EQ(JobStore::jobsDirectory(), jobs);  // an existing directory is fine
}

TEST_F(JobsDirectoryTest, FallsBackToHomeWhenXdgIsUnsetOrRelative) {
    ::setenv("HOME", dir_.c_str(), 1);
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/dir", ""}) {
        if (xdg) {
            ::setenv("XDG_DATA_HOME", xdg, 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        EXPECT_EQ(JobStore::jobsDirectory(), dir_ / ".local/share/Kotovane/Jobs");
    }
}

TEST_F(JobsDirectoryTest, BlockedPathThrowsNamingIt) {
    writeFile("file", "x");
    ::setenv("XDG_DATA_HOME", (dir_ / "file").c_str(), 1);
    try {
        JobStore::jobsDirectory();
        ADD_FAILURE();
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find((dir_ / "file").string()), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace kotovane
