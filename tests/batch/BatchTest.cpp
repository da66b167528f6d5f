/*
 * Runs the batch layer against real files in temporary folders: recordings are collected, listed
 * in a manifest, split into tasks, started through a generated shell script and turned into
 * exports. A job counts as finished once its checkpoint reaches its length, so many tests build
 * such a job by hand and save it instead of transcribing anything. Jobs are matched to recordings
 * by the file's attributes, so a source has to be written before its attributes are read and left
 * unchanged until the batch has run. A JobLock kept in scope plays another batch at work on a
 * recording.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "batch/BatchRun.h"
#include "batch/BatchStatus.h"
#include "batch/Manifest.h"
#include "batch/Recordings.h"
#include "batch/SlurmScript.h"
#include "batch/SourceClaim.h"
#include "batch/WindowBudget.h"
#include "core/Errors.h"
#include "runner/SourceFile.h"
#include "store/FileUrl.h"
#include "store/JobLock.h"
#include "store/JobStore.h"
#include "support/TestSupport.h"

namespace kotovane::batch {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Keeps the list's order, so comparing the result with an expected vector checks the order as well
// as the members.
std::vector<fs::path> sourcesOf(const RecordingList& list) {
    std::vector<fs::path> out;
    for (const Recording& recording : list.recordings) out.push_back(recording.source);
    return out;
}

// Runs the same tree flat and recursively. Only the reason for "sub" differs: flat it is skipped
// as a folder, recursively its files appear instead. The link "loop" is skipped both ways; if it
// were followed, c.m4a and d.mov would be listed a second time under another path.
TEST(CollectRecordings, FindsSupportedFilesAndSaysWhyOthersAreLeftOut) {
    TempDir dir;
    const fs::path top = dir.path() / "archive";
    // The upper-case extension checks that the type is recognised whatever its case.
    writeFile(top / "a.WAV", "x");
    writeFile(top / "b.mp3", "x");
    writeFile(top / "notes.txt", "x");
    writeFile(top / "sub" / "c.m4a", "x");
    writeFile(top / "sub" / "deep" / "d.mov", "x");
    fs::create_directory_symlink(top / "sub", top / "loop");
    const fs::path missing = dir.path() / "gone.mp3";

    struct Case {
        bool recursive;
        std::vector<fs::path> recordings;
        std::vector<Skipped> skipped;
    };
    const std::string unsupported = std::string(kUnsupportedReason) + "（MP3・M4A・WAV・MP4・MOV）";
    // Entries of the folder are expected in name order (loop, notes.txt, sub), and the missing
    // file comes last because it was the last argument. Directory iteration promises no order of
    // its own, so the collector has to supply one.
    const Case cases[] = {
        {false,
         {top / "a.WAV", top / "b.mp3"},
         {{top / "loop", kFolderLinkReason},
          {top / "notes.txt", unsupported},
          {top / "sub", kFolderReason},
          {missing, kMissingReason}}},
        {true,
         {top / "a.WAV", top / "b.mp3", top / "sub" / "c.m4a", top / "sub" / "deep" / "d.mov"},
         {{top / "loop", kFolderLinkReason},
          {top / "notes.txt", unsupported},
          {missing, kMissingReason}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recursive);
        // The folder, a file of it named again (taken once) and a missing file.
        const RecordingList list = collectRecordings({top, top / "b.mp3", missing}, c.recursive);
        EXPECT_EQ(sourcesOf(list), c.recordings);
        EXPECT_EQ(list.skipped, c.skipped);
    }
}

// An export base is the recording's path without its last extension, to which the extension of
// each export is added later. With an export folder, the part of the path below the named folder
// is kept: archive/sub/talk.part.mp4 becomes out/sub/talk.part, without "archive". A file named
// directly lands at the top of the export folder.
TEST(CollectRecordings, ExportsGoBesideTheRecordingOrUnderTheExportFolderAtTheSamePlace) {
    TempDir dir;
    const fs::path top = dir.path() / "archive";
    writeFile(top / "sub" / "talk.part.mp4", "x");
    writeFile(dir.path() / "single.wav", "x");
    const fs::path out = dir.path() / "out";

    auto beside = collectRecordings({top, dir.path() / "single.wav"}, true);
    ASSERT_EQ(beside.recordings.size(), 2u);
    // Only ".mp4" is removed; the dot inside "talk.part" belongs to the name and must survive.
    EXPECT_EQ(beside.recordings[0].exportBase, top / "sub" / "talk.part");
    EXPECT_EQ(beside.recordings[1].exportBase, dir.path() / "single");

    auto under = collectRecordings({top, dir.path() / "single.wav"}, true, out);
    ASSERT_EQ(under.recordings.size(), 2u);
    EXPECT_EQ(under.recordings[0].exportBase, out / "sub" / "talk.part");
    EXPECT_EQ(under.recordings[1].exportBase, out / "single");
}

TEST(Manifest, KeepsEveryFileNameAndSplitsIntoTasks) {
    TempDir dir;
    std::vector<Recording> recordings;
    // A manifest holds one recording per line, with a tab between source and export base, so a raw
    // new line or tab in a name would break a record apart. The percent sign matters because it
    // introduces an escape in a file URL, and the bytes ff fe are not valid UTF-8 yet are a legal
    // file name. None of these files needs to exist, since only the paths go through.
    const std::string names[] = {"plain.wav",     "with space.mp3", "new\nline.wav",
                                 "tab\there.m4a", "100%.mp4",       "\xff\xfe bytes.mov",
                                 "quote'\".wav"};
    for (const std::string& name : names) {
        recordings.push_back({dir.path() / name, dir.path() / "out" / name});
    }
    const fs::path manifest = dir.path() / "manifest";
    writeManifest(manifest, recordings);
    EXPECT_EQ(readManifest(manifest), recordings);

    // The task count rounds up: seven recordings at three per task give three tasks of 3, 3 and 1.
    // A limit above the total gives one task with all seven. Asking for the task just past the
    // last yields an empty share, not an error.
    struct Share {
        std::size_t perTask, tasks;
        std::vector<std::size_t> sizes;
    };
    for (const Share& share : {Share{3, 3, {3, 3, 1}}, Share{7, 1, {7}}, Share{100, 1, {7}},
                               Share{1, 7, {1, 1, 1, 1, 1, 1, 1}}}) {
        SCOPED_TRACE(share.perTask);
        ASSERT_EQ(taskCount(recordings.size(), share.perTask), share.tasks);
        std::vector<Recording> joined;
        for (std::size_t task = 0; task < share.tasks; ++task) {
            auto part = taskShare(recordings, task, share.perTask);
            EXPECT_EQ(part.size(), share.sizes[task]);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, recordings);  // every recording in exactly one task, in order
        EXPECT_TRUE(taskShare(recordings, share.tasks, share.perTask).empty());
    }
}

TEST(Manifest, RefusesAFileThatIsNotOne) {
    TempDir dir;
    const fs::path manifest = dir.path() / "manifest";
    // Expects the manifest to be refused with an error that names its path, so that a user can
    // tell which file is meant. It reads whatever lies at that path now, so the caller has to put
    // the bad content there first. An exception of another type is not caught and fails the test.
    const auto refused = [&](const std::string& what) {
        try {
            readManifest(manifest);
            ADD_FAILURE() << "read: " << what;
        } catch (const TranscribeError& error) {
            EXPECT_NE(std::string(error.what()).find(manifest.string()), std::string::npos)
                << error.what();
        }
    };
    // In turn: an empty file, a record without the header line, a relative path, a record without
    // its second field, an escaped NUL byte, and a parent-folder step in the source and then in
    // the export base. The NUL is refused because a C path would end there, and ".." because the
    // path would lead somewhere other than it reads.
    for (const std::string text :
         {"", "file:///a.wav\tfile:///a\n", "# kotovane batch manifest 1\nrelative.wav\tx\n",
          "# kotovane batch manifest 1\nfile:///a.wav\n",
          "# kotovane batch manifest 1\nfile:///a%00.wav\tfile:///a\n",
          "# kotovane batch manifest 1\nfile:///r/../../etc/a.wav\tfile:///a\n",
          "# kotovane batch manifest 1\nfile:///a.wav\tfile:///out/./../a\n"}) {
        SCOPED_TRACE(text);
        writeFile(manifest, text);
        refused(text);
    }
    // What is no manifest file at all: read neither without end nor by waiting.
    fs::remove(manifest);
    // The device never reports an end of file, so a reader that takes everything before checking
    // would not return.
    fs::create_symlink("/dev/zero", manifest);
    refused("/dev/zero");
    fs::remove(manifest);
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. The
    // call runs on the test's own thread, so a regression shows up as a hang, not as a failed
    // expectation.
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
    refused("a FIFO");
    fs::remove(manifest);
    writeFile(manifest, "# kotovane batch manifest 1\n");
    // One byte over the limit, the smallest size that has to be refused.
    fs::resize_file(manifest, kMaxManifestBytes + 1);  // sparse: no disk used
    refused("past the bound");
}

// What sh makes of the script's command line: the script runs with printf in place of
// the program, which writes each word it gets followed by a NUL.
TEST(SlurmScript, EveryWordReachesTheTaskAsItIs) {
    TempDir dir;
    // The first word is the program and the second its format; printf repeats the format for each
    // further word, so every word comes out ended by a NUL. The rest are words a shell would
    // change if they were not quoted: substitutions, a variable, a quote, a new line, a wildcard,
    // an empty word and a command separator.
    const std::vector<std::string> words = {"/usr/bin/printf",
                                            "%s\\0",
                                            "it's",
                                            "$(touch " + (dir.path() / "pwned").string() + ")",
                                            "`id`",
                                            "a\nb",
                                            "back\\slash",
                                            "$HOME",
                                            "*",
                                            "",
                                            "end;"};
    const fs::path script = dir.path() / "batch.sbatch";
    // To sh the #SBATCH lines are plain comments, so the script can run here without a cluster.
    writeFile(script, slurmScript(SlurmOptions{}, 4, words));
    const fs::path out = dir.path() / "out";
    // The script runs inside the temporary folder, which holds files by then, so an unquoted "*"
    // would expand to their names and show up in the output.
    const std::string command =
        "cd '" + dir.path().string() + "' && sh '" + script.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string expected;
    // Starts at index 2 because the program and its format are not printed. The empty word still
    // counts: it adds a lone NUL, so losing it would shorten the output by one byte.
    for (std::size_t i = 2; i < words.size(); ++i) expected += words[i] + '\0';
    EXPECT_EQ(readFile(out), expected);
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(SlurmScript, AsksForTheArrayAndRequeueAndRefusesValuesThatAreNotPlain) {
    SlurmOptions options;
    options.partition = "batch";
    options.time = "1:30:00";
    options.mem = "4G";
    options.account = "oral-history";
    options.cpusPerTask = 5;
    options.arrayLimit = 8;
    ASSERT_EQ(slurmOptionError(options), std::nullopt);
    const std::string script = slurmScript(options, 12, {"kotovane"});
    // Twelve tasks are numbered from 0, hence 0-11, and %8 lets at most eight of them run at once.
    // The exec line is matched from its preceding new line, so it has to start a line of its own.
    for (const char* line :
         {"#SBATCH --array=0-11%8\n", "#SBATCH --cpus-per-task=5\n", "#SBATCH --partition=batch\n",
          "#SBATCH --time=1:30:00\n", "#SBATCH --mem=4G\n", "#SBATCH --account=oral-history\n",
          "#SBATCH --requeue\n", "\nexec 'kotovane'\n"}) {
        EXPECT_NE(script.find(line), std::string::npos) << line;
    }

    struct Bad {
        const char* what;
        SlurmOptions options;
    };
    // Starts from default options and changes one field, so each case below differs from the
    // defaults in that field alone.
    const auto with = [](auto change) {
        SlurmOptions options;
        change(options);
        return options;
    };
    // The values end up in #SBATCH lines, where a new line in the partition would start a further
    // directive and a space would end the value early. The other cases are near misses of valid
    // forms, such as "4GB" beside the accepted "4G".
    const Bad bad[] = {
        {"partition with a new line",
         with([](SlurmOptions& o) { o.partition = "a\n#SBATCH --uid=0"; })},
        {"partition with a space", with([](SlurmOptions& o) { o.partition = "a b"; })},
        {"empty account", with([](SlurmOptions& o) { o.account = ""; })},
        {"time in words", with([](SlurmOptions& o) { o.time = "one hour"; })},
        {"time ending in a colon", with([](SlurmOptions& o) { o.time = "1:"; })},
        {"memory unit", with([](SlurmOptions& o) { o.mem = "4GB"; })},
        {"memory without digits", with([](SlurmOptions& o) { o.mem = "G"; })},
        {"no files per task", with([](SlurmOptions& o) { o.filesPerTask = 0; })},
        {"no cpus", with([](SlurmOptions& o) { o.cpusPerTask = 0; })},
    };
    for (const Bad& b : bad) EXPECT_NE(slurmOptionError(b.options), std::nullopt) << b.what;
}

// Arguments reach the program as separate words without a shell, so "a b" stays one argument. On
// failure the message carries the program's error output without its final new line. A program
// that cannot be found raises the same error type.
TEST(RunProgram, ReturnsTheOutputAndReportsAFailureWithWhatTheProgramSaid) {
    EXPECT_EQ(runProgram("printf", {"%s-%s", "a b", "c"}), "a b-c");
    try {
        runProgram("sh", {"-c", "echo no such partition >&2; exit 1"});
        ADD_FAILURE();
    } catch (const TranscribeError& error) {
        EXPECT_EQ(std::string(error.what()), "sh が失敗しました: no such partition");
    }
    EXPECT_THROW(runProgram("kotovane-no-such-program", {}), TranscribeError);
}

// Eight threads compete for six windows and record the highest number in use at once. Afterwards
// all six have to be free again, which shows that the window taken by tryAdmit is included in what
// widen returns and must not be released separately.
TEST(WindowBudget, NeverHandsOutMoreThanItHas) {
    WindowBudget budget(6);
    std::vector<std::thread> threads;
    std::atomic<int> inUse = 0;
    std::atomic<int> most = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                // A refused admission took nothing, so the round is skipped without a release.
                if (!budget.tryAdmit()) continue;
                const unsigned granted = budget.widen(1, 4);
                // The atomic addition returns the new total, so each thread sees the sum that
                // includes its own grant.
                const int now = inUse += static_cast<int>(granted);
                int seen = most.load();
                // Raises the maximum without a lock: when the exchange fails, seen is reloaded
                // with the current maximum, and the loop ends once this thread's value is stored
                // or no longer larger.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // The count has to drop before the windows go back. In the other order another
                // thread could be granted them and add them first, and the total would pass six
                // although the budget was kept.
                inUse -= static_cast<int>(granted);
                budget.release(granted);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(most.load(), 6);
    EXPECT_EQ(budget.free(), 6u);

    ASSERT_TRUE(budget.tryAdmit());
    EXPECT_EQ(budget.widen(1, 4), 4u);  // a file of four windows takes four
    ASSERT_TRUE(budget.tryAdmit());
    EXPECT_EQ(budget.widen(1, 9), 2u);  // the next one gets what is left
    EXPECT_FALSE(budget.tryAdmit());
}

// A finished job of dir/talk.wav, 4 s long, holding words.
Job finishedJob(const TempDir& dir, const std::string& language, std::vector<Word> words) {
    Job job;
    job.id = Uuid::random();
    job.source = fileURLFromPath(dir.path() / "talk.wav");
    // A checkpoint equal to the length is what marks the job as finished.
    job.length = 4;
    job.checkpoint = 4;
    job.language = language;
    job.words = std::move(words);
    return job;
}

// The returned list names the exports that were left alone because a file was already there. One
// existing file does not hold up the others: talk.srt is kept while talk.txt is written in the
// same call.
TEST(WriteExports, NeverReplacesAFileUnlessAskedTo) {
    TempDir dir;
    const Job job = finishedJob(dir, "en-US", {{0.5, 1.0, "hello"}, {1.1, 1.6, "world"}});
    const fs::path base = dir.path() / "out" / "talk";
    writeFile(dir.path() / "out" / "talk.srt", "mine");

    const auto kept = writeExports(job, base, {ExportKind::srt, ExportKind::txt}, false);
    EXPECT_EQ(kept, std::vector<fs::path>{dir.path() / "out" / "talk.srt"});
    EXPECT_EQ(readFile(dir.path() / "out" / "talk.srt"), "mine");
    EXPECT_NE(readFile(dir.path() / "out" / "talk.txt").find("hello world"), std::string::npos);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "out")) ++files;
    EXPECT_EQ(files, 2u);  // no temporary file left behind

    EXPECT_TRUE(writeExports(job, base, {ExportKind::srt}, true).empty());
    EXPECT_NE(readFile(dir.path() / "out" / "talk.srt").find("hello world"), std::string::npos);
}

// The recordings' folder may be shared with others: whatever they plant at an export's
// name is neither followed (its target stays as it was, nothing is made where it
// points) nor waited on; a name of the longest a file system takes, in Japanese, is
// exported all the same, and no temporary file is left beside the exports.
TEST(WriteExports, WhatIsPlantedAtAnExportNameIsNeitherFollowedNorWaitedOn) {
    TempDir dir;
    const Job job = finishedJob(dir, "ja-JP", {{0.5, 1.0, "こんにちは"}});
    const fs::path out = dir.path() / "out";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    // A link to an existing file would let a write change its target. A link to nothing looks
    // absent to a check that follows links, yet opening it for creation would make the target. A
    // FIFO would block a plain open for writing until a reader comes.
    enum class Planted { link, danglingLink, fifo };
    for (const bool overwrite : {false, true}) {
        for (const Planted planted : {Planted::link, Planted::danglingLink, Planted::fifo}) {
            SCOPED_TRACE(std::to_string(int(planted)) + (overwrite ? " overwrite" : ""));
            const fs::path srt = out / "talk.srt";
            // Removes the entry itself and not what a link points to, so the targets are reset
            // separately for each round.
            fs::remove(srt);
            writeFile(outside / "victim.srt", "theirs");
            fs::remove(outside / "made.srt");
            if (planted == Planted::link) fs::create_symlink(outside / "victim.srt", srt);
            if (planted == Planted::danglingLink) fs::create_symlink(outside / "made.srt", srt);
            if (planted == Planted::fifo) {
                ASSERT_EQ(::mkfifo(srt.c_str(), 0600), 0);
            }
            // Runs on another thread so that a blocked export can be noticed after a time limit.
            // The outcome comes back as text: "kept" when the one export was left alone, "written"
            // when it went through, or else the error's message.
            auto written = std::async(std::launch::async, [&] {
                try {
                    return writeExports(job, out / "talk", {ExportKind::srt}, overwrite).size() == 1
                               ? std::string("kept")
                               : std::string("written");
                } catch (const std::exception& error) {
                    return std::string(userMessage(error));
                }
            });
            if (written.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                // The destructor of a future from std::async waits for its task, so leaving now
                // would hang on the blocked writer. Opening the reading end without blocking lets
                // that writer's open succeed, and the pause gives it time to go on before the end
                // is closed.
                const int reader = ::open(srt.c_str(), O_RDONLY | O_NONBLOCK);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (reader >= 0) ::close(reader);
                FAIL() << "the export waits on the FIFO";
            }
            const std::string said = written.get();
            if (overwrite) {
                EXPECT_NE(said.find("通常のファイルではないため置き換えません"), std::string::npos)
                    << said;
                EXPECT_NE(said.find(srt.string()), std::string::npos) << said;
            } else {
                EXPECT_EQ(said, "kept");
            }
            EXPECT_EQ(readFile(outside / "victim.srt"), "theirs");
            EXPECT_FALSE(fs::exists(outside / "made.srt"));
            // Looks at the entry itself without following it, so a link or FIFO that had been
            // replaced by a regular file would be noticed.
            EXPECT_EQ(fs::symlink_status(srt).type(),
                      planted == Planted::fifo ? fs::file_type::fifo : fs::file_type::symlink);
        }
    }
    // 70 characters of three bytes: 210 bytes, and the extension, in a name of at most 255.
    std::string name;
    // With ".json" the name takes 215 bytes, which leaves 40 for anything a temporary name adds. A
    // temporary name that repeats the full name with a longer addition would be refused by the
    // file system.
    for (int i = 0; i < 70; ++i) name += "議";
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        EXPECT_TRUE(
            writeExports(job, out / name, {ExportKind::srt, ExportKind::json}, overwrite).empty());
        EXPECT_NE(readFile(out / (name + ".srt")).find("こんにちは"), std::string::npos);
        EXPECT_NE(readFile(out / (name + ".json")).find("こんにちは"), std::string::npos);
        // Cleared so that the second round also starts without existing files and the folder can
        // be checked for leftovers at the end.
        fs::remove(out / (name + ".srt"));
        fs::remove(out / (name + ".json"));
    }
    fs::remove(out / "talk.srt");
    EXPECT_TRUE(fs::is_empty(out));  // no temporary file left behind
}

// The cluster's status as the tasks left it: a task that finished a job but failed to
// write its exports said failed, and that is what counts (and the recording goes to the
// next submission); a claim file left behind by a killed node is no running task.
TEST(BatchStatus, CountsWhatTheTasksSaidAndOnlyClaimsThatAreHeld) {
    TempDir dir;
    const fs::path jobs = dir.path() / "jobs";
    JobStore::createPrivateDirectory(jobs);
    std::vector<Recording> recordings;
    for (const char* name : {"exports-failed", "stale-claim", "claimed", "done"}) {
        const fs::path source = dir.path() / (std::string(name) + ".wav");
        writeFile(source, name);
        recordings.push_back({source, dir.path() / name});
    }
    std::vector<std::vector<Uuid>> ids(recordings.size());
    // Only the first and the last recording get a finished job; the ID lists of the two between
    // stay empty.
    for (std::size_t finished : {0u, 3u}) {
        const fs::path& source = recordings[finished].source;
        Job job = newJobFor(source, readSourceAttributes(source), 3.0, "en-US");
        job.checkpoint = 3.0;
        JobStore::saveJob(job, jobs);
        ids[finished] = {job.id};
    }
    const RunFolder run = makeRunFolder(jobs);
    writeManifest(run.manifest(), recordings);
    // The first recording has a finished job but an outcome of failed, and the outcome has to win.
    // The two outcomes lie in separate files, so the status has to gather them from the whole run.
    appendOutcome(run.outcomes("7_0"), FileStatus::failed, recordings[0].source);
    appendOutcome(run.outcomes("7_1"), FileStatus::finished, recordings[3].source);
    // A claim file that nobody holds: its recording has to count as waiting, not as running.
    writeFile(JobLock::pathFor(jobs, claimIdFor(fileURLFromPath(recordings[1].source))), "");
    // Holds the claim until the end of the test, so it is still in force when the status is read.
    const JobLock claim(jobs, claimIdFor(fileURLFromPath(recordings[2].source)));

    const BatchStatus status = statusOf(jobs, run);
    EXPECT_EQ(status.done, 1u);
    EXPECT_EQ(status.failed, 1u);
    EXPECT_EQ(status.failedSources, std::vector<fs::path>{recordings[0].source});
    EXPECT_EQ(status.running, 1u);
    EXPECT_EQ(status.waiting, 1u);

    writeFile(dir.path() / "done.srt", "exported");
    // Work is needed when there is no finished job or when a requested export is missing. The last
    // recording has done.srt, so asking for srt alone needs nothing, while adding txt does. The
    // first has a finished job, so without requested exports it is complete despite its failed
    // outcome.
    EXPECT_TRUE(needsWork(jobs, recordings[0], ids[0], {ExportKind::srt}));
    EXPECT_FALSE(needsWork(jobs, recordings[3], ids[3], {ExportKind::srt}));
    EXPECT_TRUE(needsWork(jobs, recordings[3], ids[3], {ExportKind::srt, ExportKind::txt}));
    EXPECT_FALSE(needsWork(jobs, recordings[0], ids[0], {}));
    EXPECT_TRUE(needsWork(jobs, recordings[1], ids[1], {}));

    // Private as the jobs folder: the run's folders and the manifest, which names every
    // recording.
    for (const fs::path& path : {jobs / "slurm", run.folder, run.folder / "outcomes"})
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
    // Checks only that group and others have no access; the owner's own bits are left open.
    EXPECT_EQ(
        fs::status(run.manifest()).permissions() & (fs::perms::group_all | fs::perms::others_all),
        fs::perms::none);
}

// A finished job is found by its source (also one made outside a batch), its exports
// are written, and a recording another batch has claimed is left to it.
TEST(RunBatch, SkipsFinishedJobsAndLeavesClaimedRecordingsAlone) {
    TempDir dir;
    const fs::path jobs = dir.path() / "jobs";
    fs::create_directories(jobs);
    const fs::path done = dir.path() / "done.wav";
    const fs::path claimed = dir.path() / "claimed.wav";
    writeFile(done, "not decoded: its job is finished");
    writeFile(claimed, "x");
    // The attributes are read from the file just written, so this job matches the recording as it
    // is now. The older job below carries a made-up size and time and must not be chosen, although
    // its checkpoint is complete too.
    Job job = newJobFor(done, readSourceAttributes(done), 3.0, "en-US");
    job.checkpoint = 3.0;
    job.words = {{0.2, 0.8, "finished"}};
    JobStore::saveJob(job, jobs);
    // The same recording once it has changed: an older job of it does not count.
    Job older = newJobFor(done, {std::int64_t{1}, 1.0}, 3.0, "en-US");
    older.checkpoint = 3.0;
    JobStore::saveJob(older, jobs);

    const JobLock claim(jobs, claimIdFor(fileURLFromPath(claimed)));
    BatchOptions options;
    options.jobsDirectory = jobs;
    options.windows = 2;
    options.exports = {ExportKind::txt};
    BatchEvents events;
    const auto results =
        runBatch(collectRecordings({done, claimed}, false).recordings, options, events);
    // Results come in the order of the recordings. The first file holds text and not audio, so its
    // status also shows that no decoding was tried, and its export can only come from the word
    // stored in the job.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, FileStatus::alreadyFinished);
    EXPECT_EQ(results[0].job, job.id);
    EXPECT_EQ(results[0].words, 1u);
    EXPECT_NE(readFile(dir.path() / "done.txt").find("finished"), std::string::npos);
    EXPECT_EQ(results[1].status, FileStatus::busy);
    EXPECT_EQ(JobStore::loadJobs(jobs).size(), 2u);  // no job made for the claimed one
}

// A batch notes how each run ended in the job's file, as the window's runs do: a job
// whose earlier run failed (on a full disk, say) or was stopped (by `transcribe`) and
// which a batch finishes no longer shows that end, and its end is told in the window's
// words; one a batch's run fails on shows the batch's failure, and the result counts
// the words the job still holds; a finished job whose exports failed before and are
// written now shows the failure no more.
TEST(RunBatch, NotesHowEachRunEndedInTheJobForTheWindow) {
    TempDir dir;
    const fs::path jobs = dir.path() / "jobs";
    fs::create_directories(jobs);
    const fs::path tone = dir.path() / "tone.wav";
    ASSERT_TRUE(test::makeTone(tone, 3.0));
    Job finishing = newJobFor(tone, readSourceAttributes(tone), 3.0, "en-US");
    finishing.lastOutcome = RunOutcome::failed;
    finishing.lastError = "ディスクがいっぱいです";
    JobStore::saveJob(finishing, jobs);
    const fs::path stoppedTone = dir.path() / "stopped.wav";
    ASSERT_TRUE(test::makeTone(stoppedTone, 3.0));
    Job stopped = newJobFor(stoppedTone, readSourceAttributes(stoppedTone), 3.0, "en-US");
    stopped.lastOutcome = RunOutcome::cancelled;
    JobStore::saveJob(stopped, jobs);
    // Half done, and its recording no longer decodes (its size and time unchanged).
    const fs::path broken = dir.path() / "broken.wav";
    writeFile(broken, std::string(4096, 'x'));
    Job failing = newJobFor(broken, readSourceAttributes(broken), 600.0, "en-US");
    // Half of the 600 seconds is done, so the batch has to go on with the recording and meets the
    // undecodable content. The three words stand for earlier progress that the failure must not
    // erase.
    failing.checkpoint = 300;
    failing.words = {{1, 2, "one"}, {3, 4, "two"}, {5, 6, "three"}};
    failing.lastOutcome = RunOutcome::cancelled;
    JobStore::saveJob(failing, jobs);
    // Finished before, its exports then refused: written now, the refusal is no news.
    const fs::path exported = dir.path() / "exported.wav";
    writeFile(exported, "not decoded: its job is finished");
    Job refused = newJobFor(exported, readSourceAttributes(exported), 3.0, "en-US");
    refused.checkpoint = 3.0;
    refused.lastOutcome = RunOutcome::failed;
    refused.lastError = "書き出し先が通常のファイルではないため置き換えません";
    JobStore::saveJob(refused, jobs);

    BatchOptions options;
    options.jobsDirectory = jobs;
    options.windows = 2;
    options.language = "en-US";
    options.exports = {ExportKind::txt};
    BatchEvents events;
    const auto results =
        runBatch(collectRecordings({tone, broken, exported, stoppedTone}, false).recordings,
                 options, events);
    ASSERT_EQ(results.size(), 4u);
    // The first and the last recording are the two real tones, one with a job that had failed and
    // one with a job that had been stopped. Both have to end alike, whatever their earlier outcome
    // was.
    for (const FileResult& result : {results[0], results[3]}) {
        EXPECT_EQ(result.status, FileStatus::finished) << result.message;
        // A tone holds no speech.
        EXPECT_EQ(result.message, "完了・発話を検出しませんでした。");
    }
    EXPECT_EQ(results[1].status, FileStatus::failed) << results[1].message;
    EXPECT_EQ(results[1].words, 3u);

    // Reads the jobs back from disk, because the objects built above still hold the state from
    // before the batch.
    const Job finished = *JobStore::reloadJob(jobs, finishing.id);
    EXPECT_EQ(finished.lastOutcome, RunOutcome::completed);
    EXPECT_EQ(finished.lastError, std::nullopt);
    const Job failed = *JobStore::reloadJob(jobs, failing.id);
    EXPECT_EQ(failed.lastOutcome, RunOutcome::failed);
    // The stored error has to be the very text of the result, so that the window and the batch
    // report the same reason.
    EXPECT_EQ(failed.lastError, results[1].message);
    EXPECT_EQ(failed.words.size(), 3u);
    EXPECT_EQ(results[2].status, FileStatus::alreadyFinished) << results[2].message;
    // The job holds no words, yet its export is still written; that success is what clears the
    // earlier refusal.
    EXPECT_TRUE(fs::exists(dir.path() / "exported.txt"));
    const Job rewritten = *JobStore::reloadJob(jobs, refused.id);
    EXPECT_EQ(rewritten.lastOutcome, RunOutcome::completed);
    EXPECT_EQ(rewritten.lastError, std::nullopt);
    EXPECT_EQ(JobStore::reloadJob(jobs, stopped.id)->lastOutcome, RunOutcome::completed);
}

}  // namespace
}  // namespace kotovane::batch
