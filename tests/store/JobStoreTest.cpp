/*
 * Exercises the job store, its per-job locks, the choice of the jobs folder and plain output
 * writing against a real file system. A fixture gives each test its own temporary folder, where
 * the test saves jobs or plants odd entries, calls the store and then compares file bytes, the
 * sorted folder listing or the error text. The listing covers everything in the folder, so a
 * leftover lock or temporary file fails such a comparison. A derived fixture also saves and
 * restores the environment variables that decide where jobs are kept. Umask and environment are
 * process-wide, so tests that change them put them back.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include "core/Errors.h"
#include "core/FileWrites.h"
#include "store/JobJson.h"
#include "store/JobLock.h"
#include "store/JobStore.h"
#include "support/TestSupport.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

// Owns one scratch folder per test. gtest builds a new fixture object for each test, so nothing on
// disk carries over from one test to the next.
class JobStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kotovane-store-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer itself, so the pattern must be a writable
        // string, and it holds the real path only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // A test that fails midway may leave the folder without write permission, and its entries
        // could then not be removed. Errors are swallowed because cleanup should not decide a
        // test's result.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    // Every call draws a new random id, so two jobs made with equal arguments still differ and get
    // separate files. To get a second state of the same job, copy the first one and change the
    // copy.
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
        // The stream is a temporary that is destroyed at the end of the statement, so the bytes
        // are flushed and the file closed before the caller goes on.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Directory iteration has no defined order, so the names are sorted; an expected list of
    // several names has to be sorted too.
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
    // The middle job is put only under names or in forms that must not load. Its date, 150, lies
    // between the other two, so if it slipped in it would show up both in the count and as
    // jobs[1].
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
    // The file's name is still listed, but opening it fails. The loader has to pass over it and
    // still return the other job.
    fs::permissions(dir_ / hidden.fileName(), fs::perms::none);
    std::vector<Job> jobs = JobStore::loadJobs(dir_);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], kept);
}

TEST_F(JobStoreTest, EqualCreatedKeepListingOrder) {
    std::vector<Job> saved;
    for (int i = 0; i < 8; ++i) {
        // Even numbers get date 5 and odd ones 7, which gives four jobs per date. The text n0 to
        // n7 tells them apart in a failure message.
        saved.push_back(job(i % 2 == 0 ? 5 : 7, "n" + std::to_string(i)));
        JobStore::saveJob(saved.back(), dir_);
    }
    // The loader's order within equal dates is the order the directory lists its files.
    std::vector<std::string> listed;
    // The raw listing is read here because entries() sorts its names, which would hide the very
    // order being tested.
    DIR* d = ::opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.ends_with(".json")) listed.push_back(name);
    }
    ::closedir(d);
    std::vector<std::string> expected;
    // Newest first means the date 7 group comes before the date 5 group; within each group the
    // inner loop follows the listing.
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
    // One entry in all shows that the second save replaced the first under the same id and left
    // neither a lock nor a temporary file.
    EXPECT_EQ(entries(), std::vector<std::string>{first.fileName()});
    EXPECT_EQ(readFile(dir_ / first.fileName()), encodeJob(second));
}

TEST_F(JobStoreTest, AFileNamedOtherThanItsIdLoadsAndItsChangesReplaceIt) {
    Job j = job(1);
    writeFile("renamed.json", encodeJob(j));
    std::vector<Job> jobs = JobStore::loadJobs(dir_);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], j);
    // The change lands in the file the loader reads, which now bears the id's name:
    // no stale copy stays beside it to be listed instead.
    Job changed = JobStore::updateJob(dir_, j.id, [](Job& job) { job.names[1] = "Alice"; });
    EXPECT_EQ(entries(), std::vector<std::string>{j.fileName()});
    ASSERT_EQ(JobStore::loadJobs(dir_), std::vector<Job>{changed});
    EXPECT_EQ(changed.names.at(1), "Alice");
}

// A job file another process saved since this one read it: the change applies to
// that, and a job deleted meanwhile is refused, not written back.
TEST_F(JobStoreTest, UpdateAppliesToTheFileAsItIsNowAndRefusesAJobThatIsGone) {
    Job read = job(1, "old");
    JobStore::saveJob(read, dir_);
    Job savedElsewhere = read;
    savedElsewhere.checkpoint = 900;
    savedElsewhere.words.push_back({2, 3, "new"});
    JobStore::saveJob(savedElsewhere, dir_);
    // The caller's own copy, read, lacks the checkpoint of 900 and the second word. The result
    // must hold both as well as the new name, which works only if the callback is given the job
    // decoded from the file now.
    const Job updated = JobStore::updateJob(dir_, read.id, [](Job& job) { job.names[2] = "B"; });
    Job expected = savedElsewhere;
    expected.names[2] = "B";
    EXPECT_EQ(updated, expected);
    EXPECT_EQ(decodeJob(readFile(dir_ / read.fileName())), expected);

    JobStore::deleteJobFile(read.id, dir_);
    try {
        JobStore::updateJob(dir_, read.id, [](Job& job) { job.names[3] = "C"; });
        ADD_FAILURE() << "a deleted job was written back";
    } catch (const JobStore::JobDeletedError& error) {
        EXPECT_STREQ(error.what(), JobStore::kJobDeletedMessage);
    }
    // The refused update must not leave a lock file behind either.
    EXPECT_TRUE(entries().empty());
}

// Each file that holds no job is named with its reason; the jobs beside it load.
TEST_F(JobStoreTest, DamagedFilesAreReportedWithTheirReasonAndTheOthersLoad) {
    const Job good = job(1);
    JobStore::saveJob(good, dir_);
    const std::string valid = encodeJob(job(2));
    // Damages one spot of an otherwise valid encoding, so the reported reason can come only from
    // that spot. If the encoder's spelling changes and the text is not found, find returns npos
    // and replace throws std::out_of_range, so the test fails instead of writing an undamaged
    // file.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each reason is only a fragment looked for in the message. The byte 0xff never occurs in
    // UTF-8, 1e400 is beyond the largest double (about 1.8e308), NaN is no JSON literal, and the
    // key in the last case has a space before its digit.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"utf8.json", replaced("\"word\"", "\"w\xff\""), "UTF-8"},
        {"deep.json",
         replaced("\"names\":{}",
                  "\"names\":{},\"x\":" + std::string(1100, '[') + std::string(1100, ']')),
         "入れ子"},
        {"huge-number.json", replaced("\"length\":60", "\"length\":1e400"), "数値"},
        {"nan.json", replaced("\"length\":60", "\"length\":NaN"), "JSON"},
        {"key.json", replaced("\"names\":{}", "\"names\":{\" 1\":\"A\"}"), "項目"},
    };
    for (const auto& c : cases) writeFile(c.name, c.bytes);
    // Larger than any job: refused by its size, unread (a sparse file costs no disk).
    {
        const int fd = ::open((dir_ / "big.json").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit is the smallest size that has to be refused, so an off-by-one in
        // the comparison would show here.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(JobStore::kMaxJobFileSize) + 1), 0);
        ::close(fd);
    }
    std::vector<JobStore::DamagedJobFile> damaged;
    EXPECT_EQ(JobStore::loadJobs(dir_, &damaged), std::vector<Job>{good});
    // Keyed by file name because the order in which damaged files are reported is not part of what
    // is checked.
    std::map<std::string, std::string> reasons;
    for (const auto& file : damaged) reasons[file.path.filename().string()] = file.reason;
    // Five cases and the oversized file make six. The valid job must not be among them. Should a
    // name be absent below, the map yields an empty reason and the search for the fragment fails.
    ASSERT_EQ(reasons.size(), std::size(cases) + 1);
    for (const auto& c : cases) {
        EXPECT_NE(reasons[c.name].find(c.reason), std::string::npos)
            << c.name << ": " << reasons[c.name];
    }
    EXPECT_NE(reasons["big.json"].find("256 MB"), std::string::npos) << reasons["big.json"];
}

TEST_F(JobStoreTest, DeleteRemovesTheFileAndAMissingFileIsSuccess) {
    Job j = job(1);
    JobStore::saveJob(j, dir_);
    JobStore::deleteJobFile(j.id, dir_);
    EXPECT_TRUE(entries().empty());
    // Deleting is idempotent: neither a file that is already gone nor a folder that does not exist
    // counts as an error.
    EXPECT_NO_THROW(JobStore::deleteJobFile(j.id, dir_));
    EXPECT_NO_THROW(JobStore::deleteJobFile(j.id, dir_ / "missing"));
}

TEST_F(JobStoreTest, DeleteRefusesLinksAndDirectoriesAndLeavesThem) {
    Job linked = job(1), folder = job(2), target = job(3);
    JobStore::saveJob(target, dir_);
    // Here the link and the folder sit under the very names the two jobs' own files would have, so
    // the refusal concerns the id's own file and the message carries no path.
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
    // A folder that cannot be listed must not look like an empty one, which yields no jobs and no
    // error. The second path exists but is a regular file.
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
    // JSON has no way to write NaN, so the encoder has to reject this value.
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
    // rename cannot put a regular file over a directory, so this save fails at its last step,
    // after the temporary file was written. That is the case where a leftover could remain.
    fs::create_directories(dir_ / blocked.fileName() / "inside");
    EXPECT_THROW(JobStore::saveJob(blocked, dir_), PlatformError);
    EXPECT_TRUE(fs::is_directory(dir_ / blocked.fileName() / "inside"));

    if (::geteuid() != 0) {  // root writes into read-only folders
        // Creating or renaming an entry needs write permission on the folder, not on the file, so
        // even replacing an existing job fails now.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(JobStore::saveJob(changed, dir_), PlatformError);
        fs::permissions(dir_, fs::perms::owner_all);
    }

    EXPECT_EQ(readFile(dir_ / j.fileName()), before);
    // The ids are random, so which of the two names sorts first changes from run to run.
    std::vector<std::string> expected{j.fileName(), blocked.fileName()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);  // no temporary file left behind
}

// The temporary file beside a target of the longest name a file system takes (255
// bytes: 83 Japanese characters of three bytes and "ab.srt") still fits.
TEST_F(JobStoreTest, AFileOfTheLongestNameIsWrittenByWayOfATemporaryOne) {
    std::string name;
    for (int i = 0; i < 83; ++i) name += "議";
    name += "ab.srt";
    // The name fills the limit exactly: 83 × 3 + 6 = 255. A temporary name formed by adding even
    // one character to it would be refused by the file system. The first write below creates the
    // file and the second replaces it.
    ASSERT_EQ(name.size(), 255u);
    writeOutput(dir_ / name, "one");
    writeOutput(dir_ / name, "two");
    EXPECT_EQ(readFile(dir_ / name), "two");
    EXPECT_EQ(entries(), std::vector<std::string>{name});
}

TEST_F(JobStoreTest, DeleteRemovesEveryFileThatHoldsTheJob) {
    const Job kept = job(1), gone = job(2);
    JobStore::saveJob(kept, dir_);
    JobStore::saveJob(gone, dir_);
    // A copy, and the job under a name that is not its id: each lists it again.
    writeFile("copy of it.json", encodeJob(gone));
    writeFile("renamed.json", encodeJob(gone));
    // Neither extra file has the id in its name, so deletion has to find them by the id stored
    // inside. If one stayed, the next load would list the job again.
    JobStore::deleteJobFile(gone.id, dir_);
    EXPECT_EQ(entries(), std::vector<std::string>{kept.fileName()});
    const std::vector<Job> left = JobStore::loadJobs(dir_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, kept.id);

    // Only a copy left, the job's own file already gone.
    writeFile("only copy.json", encodeJob(kept));
    fs::remove(dir_ / kept.fileName());
    JobStore::deleteJobFile(kept.id, dir_);
    EXPECT_TRUE(entries().empty());
}

TEST_F(JobStoreTest, DeleteRefusesNamingAnotherHolderThatIsNoRegularFileAndRemovesNothing) {
    const Job j = job(1);
    JobStore::saveJob(j, dir_);
    writeFile("elsewhere.data", encodeJob(j));
    // The link leads to a valid encoding of the job, so it counts as a holder although it is no
    // regular file. All holders must be checked before the first is removed, otherwise the job's
    // own file would be gone by the time the link is refused.
    fs::create_symlink(dir_ / "elsewhere.data", dir_ / "linked.json");
    try {
        JobStore::deleteJobFile(j.id, dir_);
        ADD_FAILURE() << "deleted";
    } catch (const TranscribeError& error) {
        const std::string message = error.what();
        // rfind with position 0 can match only at the start, so this is a prefix test. The path of
        // the offending entry comes after the fixed sentence.
        EXPECT_EQ(message.rfind("作業履歴の保存ファイルを確認できません。", 0), 0u) << message;
        EXPECT_NE(message.find((dir_ / "linked.json").string()), std::string::npos) << message;
    }
    EXPECT_TRUE(fs::is_regular_file(dir_ / j.fileName()));
    EXPECT_TRUE(fs::is_symlink(dir_ / "linked.json"));
}

TEST_F(JobStoreTest, JobFilesAreReadableByTheirOwnerOnly) {
    // A fixed umask makes the result independent of the shell that runs the tests. A file created
    // with mode 0666 would end up 0644 here and fail, while under a stricter umask such as 077 the
    // mistake would go unnoticed.
    const mode_t previous = ::umask(022);
    Job j = job(1);
    JobStore::saveJob(j, dir_);
    ::umask(previous);
    EXPECT_EQ(fs::status(dir_ / j.fileName()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Another holder of a job's lock, as another process takes it: flock on the lock file.
class ForeignLock {
  public:
    // flock belongs to the open file description, not to the process. A second open of the same
    // path therefore conflicts with locks taken elsewhere in this process just as another process
    // would, and no fork is needed.
    ForeignLock(const fs::path& directory, const Uuid& id)
        : fd_(::open(JobLock::pathFor(directory, id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        // Without LOCK_NB a lock that is already held would hang the test instead of failing it.
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor releases the lock but leaves the lock file on disk, a state the
    // store must cope with.
    ~ForeignLock() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

  private:
    int fd_;
};

TEST_F(JobStoreTest, AJobHeldElsewhereIsNeitherSavedNorDeleted) {
    Job j = job(1, "before");
    JobStore::saveJob(j, dir_);
    const std::string before = readFile(dir_ / j.fileName());
    Job changed = j;
    changed.names[1] = "Alice";
    {
        ForeignLock other(dir_, j.id);
        // Turns the outcome into text so it can be compared in one line: the error's message, or
        // "(done)" if the action went through. Other exceptions escape and fail the test.
        const auto refusal = [](const std::function<void()>& action) {
            try {
                action();
            } catch (const JobInUseError& error) {
                return std::string(error.what());
            }
            return std::string("(done)");
        };
        EXPECT_EQ(refusal([&] { JobStore::saveJob(changed, dir_); }), kJobInUseMessage);
        EXPECT_EQ(refusal([&] { JobStore::deleteJobFile(j.id, dir_); }), kJobInUseMessage);
        // Taking the lock directly is refused at once as well; it does not wait for the holder.
        EXPECT_THROW(JobLock(dir_, j.id), JobInUseError);
        EXPECT_EQ(readFile(dir_ / j.fileName()), before);
    }
    // Once it is let go (its file left behind), everything works again and no lock
    // file stays.
    JobStore::saveJob(changed, dir_);
    EXPECT_NE(readFile(dir_ / j.fileName()), before);
    {
        // The holder itself saves freely.
        const JobLock mine(dir_, j.id);
        EXPECT_TRUE(mine.held());
        EXPECT_TRUE(JobLock::heldHere(dir_, j.id));
        // A fresh open and flock would conflict even with a lock held by this same process, so the
        // save has to recognise that the job is already held here instead of locking it again.
        JobStore::saveJob(j, dir_);
        // However the folder is spelled.
        fs::create_directory_symlink(dir_, dir_.string() + "-link");
        EXPECT_TRUE(JobLock::heldHere(dir_.string() + "-link/.", j.id));
        JobStore::saveJob(j, dir_.string() + "-link");
        // The link lies beside the test folder, not in it, so TearDown would not remove it.
        // fs::remove takes away the link itself and not the folder it leads to.
        fs::remove(dir_.string() + "-link");
    }
    EXPECT_FALSE(JobLock::heldHere(dir_, j.id));
    EXPECT_EQ(entries(), std::vector<std::string>{j.fileName()});
    JobStore::deleteJobFile(j.id, dir_);
    EXPECT_TRUE(entries().empty());
}

TEST_F(JobStoreTest, ALockWhoseFileWasRemovedMeanwhileIsTakenAfresh) {
    const Uuid id = Uuid::random();
    // Someone locked the file, removed it and let go (as every owner does): the stale
    // descriptor's lock must not count, nor block a new one.
    const int stale = ::open(JobLock::pathFor(dir_, id).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(stale, LOCK_EX), 0);
    // The unlinked file lives on, lock included, while stale is open. A lock taken afterwards by
    // path is on a new file with a separate lock, so both can be held at once.
    fs::remove(JobLock::pathFor(dir_, id));
    {
        const JobLock lock(dir_, id);
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(fs::exists(JobLock::pathFor(dir_, id)));
    }
    ::close(stale);
}

TEST_F(JobStoreTest, ALockRemovesOnlyItsOwnFileAndALinkInItsPlaceIsHeldElsewhere) {
    const Uuid id = Uuid::random();
    const fs::path path = JobLock::pathFor(dir_, id);
    {
        // An optional lets the first lock end while the second is still in scope, which plain
        // block scoping could not do.
        std::optional<JobLock> first;
        first.emplace(dir_, id);
        // Its file is replaced meanwhile (removed by hand, a new holder made another).
        fs::remove(path);
        const JobLock second(dir_, id);
        ASSERT_TRUE(second.held());
        // The path now names the second holder's file. Removing it by path without checking that
        // it is still the same file would let a third holder lock a new one beside the second.
        first.reset();
        // The second holder's file and lock survive the first one's end.
        EXPECT_TRUE(fs::exists(path));
        // The refusal shows that the second lock still stands, and also that a JobLock cannot be
        // taken twice within one process.
        EXPECT_THROW(JobLock(dir_, id), JobInUseError);
    }
    EXPECT_FALSE(fs::exists(path));

    // A link, or a second name of another file, in the lock file's place.
    writeFile("elsewhere", "");
    // The two kinds look different to a check: a symbolic link shows in the entry's type, while a
    // hard link is a regular file whose link count is 2.
    for (bool symbolic : {true, false}) {
        if (symbolic)
            fs::create_symlink(dir_ / "elsewhere", path);
        else
            fs::create_hard_link(dir_ / "elsewhere", path);
        try {
            JobLock lock(dir_, id);
            ADD_FAILURE() << "a link was taken for the lock";
        } catch (const JobInUseError& error) {
            EXPECT_STREQ(error.what(), kJobInUseMessage);
        }
        EXPECT_TRUE(fs::exists(dir_ / "elsewhere"));
        // Clears the name for the next round, since creating a link fails when the path already
        // exists.
        fs::remove(path);
    }
}

TEST_F(JobStoreTest, WriteOutputReplacesFilesAndWritesThroughDevicesPipesAndLinks) {
    const std::string text = "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    // A new file, and an old one replaced.
    writeOutput(dir_ / "new.srt", text);
    EXPECT_EQ(readFile(dir_ / "new.srt"), text);
    // The old text has 54 bytes and the new one 38, so writing over it without truncating would
    // leave a 16-byte tail.
    writeFile("old.srt", "old content that is longer than the new one, all of it");
    writeOutput(dir_ / "old.srt", text);
    EXPECT_EQ(readFile(dir_ / "old.srt"), text);

    // A FIFO: its reader gets the bytes and it stays a FIFO.
    const fs::path fifo = dir_ / "pipe.srt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO normally blocks until the other end is opened, so the reader needs its own
    // thread. With a deferred launch it would start only at get(), after writeOutput had already
    // stalled.
    std::future<std::string> received =
        std::async(std::launch::async, [&] { return readFile(fifo); });
    writeOutput(fifo, text);
    // The reader sees the end of the data only when the writing end is closed, so get() would hang
    // if writeOutput kept it open.
    EXPECT_EQ(received.get(), text);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A character device is written to, never replaced.
    writeOutput("/dev/null", text);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A link is followed: its target gets the bytes and the link stays a link.
    writeFile("target.srt", "old");
    fs::create_symlink(dir_ / "target.srt", dir_ / "link.srt");
    writeOutput(dir_ / "link.srt", text);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.srt"));
    EXPECT_EQ(readFile(dir_ / "target.srt"), text);
    // A link to a FIFO writes through to it.
    fs::create_symlink(fifo, dir_ / "pipe link.srt");
    // The first reader ended with the first write, so this write needs a new one.
    received = std::async(std::launch::async, [&] { return readFile(fifo); });
    writeOutput(dir_ / "pipe link.srt", text);
    EXPECT_EQ(received.get(), text);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(JobStoreTest, WriteOutputRefusesWhatItCannotWriteNamingIt) {
    fs::create_directory(dir_ / "folder.srt");
    // The folder the link points into does not exist, so the target cannot be created. Making that
    // folder is not allowed either, as the check on it further down shows.
    fs::create_symlink(dir_ / "missing" / "x.srt", dir_ / "dangling.srt");
    // A file made read-only is not replaced (as cp without -f; also for root).
    writeFile("kept.srt", "kept");
    // Replacing by rename needs no write permission on the old file, so its mode has to be looked
    // at explicitly for the refusal to happen.
    fs::permissions(dir_ / "kept.srt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& path : {dir_ / "folder.srt", dir_ / "dangling.srt", dir_ / "kept.srt"}) {
        try {
            writeOutput(path, "text");
            ADD_FAILURE() << path << " was written";
        } catch (const PlatformError& error) {
            // The message must carry the path as the caller gave it, which for the dangling link
            // is the link and not its target.
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos)
                << error.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.srt"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.srt"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_EQ(readFile(dir_ / "kept.srt"), "kept");
    EXPECT_EQ(fs::status(dir_ / "kept.srt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(JobStoreTest, WriteOutputFollowsALinkToAFileNotMadeYet) {
    fs::create_directory(dir_ / "out");
    // A relative target counts from the folder that holds the link, not from the working
    // directory. Resolving it the other way would miss the out folder made above.
    fs::create_symlink("out/new.srt", dir_ / "link.srt");
    writeOutput(dir_ / "link.srt", "text");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.srt"));
    EXPECT_EQ(readFile(dir_ / "out" / "new.srt"), "text");
}

// Adds saved environment variables to the scratch folder, because the jobs folder is chosen from
// XDG_DATA_HOME and HOME and these tests point both into dir_.
class JobsDirectoryTest : public JobStoreTest {
  protected:
    void SetUp() override {
        JobStoreTest::SetUp();
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied since a later setenv may invalidate the pointer from getenv. An
            // empty optional records that the variable was unset, which is not the same as set to
            // an empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        // Restored before the folder goes, so later tests in this process do not see a path that
        // no longer exists.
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

TEST_F(JobsDirectoryTest, TheJobsFolderIsClosedToOtherUsers) {
    const mode_t previous = ::umask(022);
    ::setenv("XDG_DATA_HOME", (dir_ / "new").c_str(), 1);
    const fs::path made = JobStore::jobsDirectory();
    ::umask(previous);
    // Folders created with the usual mode 0777 would come out as 0755 under this umask; 0700 is
    // expected both for Jobs and for the folder above it.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(made.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // One made open by an older version is closed at start-up.
    fs::create_directories(dir_ / "old" / "Kotovane" / "Jobs");
    fs::permissions(dir_ / "old" / "Kotovane" / "Jobs", static_cast<fs::perms>(0755));
    ::setenv("XDG_DATA_HOME", (dir_ / "old").c_str(), 1);
    EXPECT_EQ(fs::status(JobStore::jobsDirectory()).permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(JobsDirectoryTest, UsesXdgDataHomeAndCreatesParents) {
    ::setenv("XDG_DATA_HOME", (dir_ / "data" / "deep").c_str(), 1);
    fs::path jobs = JobStore::jobsDirectory();
    // Neither data nor deep exists beforehand, so every level down to Jobs has to be created.
    EXPECT_EQ(jobs, dir_ / "data" / "deep" / "Kotovane" / "Jobs");
    EXPECT_TRUE(fs::is_directory(jobs));
    EXPECT_EQ(JobStore::jobsDirectory(), jobs);  // an existing directory is fine
}

TEST_F(JobsDirectoryTest, FallsBackToHomeWhenXdgIsUnsetOrRelative) {
    ::setenv("HOME", dir_.c_str(), 1);
    // Unset, relative and empty must all lead to the same folder under HOME. The cast gives the
    // list one element type, as a bare nullptr beside string literals would not deduce.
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
    // A regular file stands where the base folder should be, so no folder can be created below it.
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
