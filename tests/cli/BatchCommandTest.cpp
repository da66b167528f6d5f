#include "cli/BatchCommand.h"

#include <gtest/gtest.h>

#include <optional>

#include "batch/Manifest.h"
#include "batch/SlurmScript.h"
#include "core/Paths.h"
#include "runner/SourceFile.h"
#include "store/JobStore.h"
#include "support/TestSupport.h"

namespace kotovane::cli {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// sbatch as the batch sees it: the script it was given, and a job id.
class FakeSubmitter final : public batch::SlurmSubmitter {
  public:
    std::string submit(const fs::path& script, const fs::path& folder) override {
        scripts.push_back(readFile(script));
        folders.push_back(folder);
        return "4242";
    }
    std::vector<std::string> scripts;
    std::vector<fs::path> folders;
};

// The "exec …" line of a job array script.
std::string execLine(const std::string& script) {
    const auto start = script.find("\nexec ");
    if (start == std::string::npos) return {};
    return script.substr(start + 1, script.find('\n', start + 1) - start - 1);
}

std::string quoted(const std::vector<std::string>& words) {
    std::string line = "exec";
    for (const std::string& word : words) line += " " + batch::shellQuoted(word);
    return line;
}

// Three recordings, one of them finished with its exports beside it: the other two go
// to Slurm, two to a task, and each task runs a batch with the options that shape its
// jobs and exports (by their current names, a relative models folder made absolute),
// never the ones that only this machine or the submission use.
TEST(BatchCommandSlurm, SubmitsTheUnfinishedRecordingsWithTheTaskCommandLine) {
    TempDir dir;
    const fs::path recordings = dir.path() / "rec";
    const fs::path jobs = dir.path() / "jobs";
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) writeFile(recordings / name, name);
    JobStore::createPrivateDirectory(jobs);
    const fs::path done = recordings / "a.wav";
    Job finished = newJobFor(done, readSourceAttributes(done), 3.0, "en-US");
    finished.checkpoint = 3.0;
    JobStore::saveJob(finished, jobs);
    writeFile(recordings / "a.srt", "exported");
    writeFile(recordings / "a.txt", "exported");

    FakeSubmitter sbatch;
    const int status =
        runBatchCommand({"batch", "--slurm", "--jobs-dir", jobs.string(), "--export", "srt,txt",
                         "--language", "en-US", "--models-dir", "models", "--files-per-task", "2",
                         "--partition", "short", "--workers", "3", "--json", recordings.string()},
                        -1, sbatch);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(sbatch.scripts.size(), 1u);

    const auto run = batch::latestRunFolder(jobs);
    ASSERT_TRUE(run);
    EXPECT_EQ(sbatch.folders.front(), run->folder);
    std::vector<fs::path> submitted;
    for (const batch::Recording& recording : batch::readManifest(run->manifest()))
        submitted.push_back(recording.source);
    EXPECT_EQ(submitted, (std::vector<fs::path>{recordings / "b.wav", recordings / "c.wav"}));

    const std::string script = sbatch.scripts.front();
    EXPECT_EQ(
        execLine(script),
        quoted({runningProgram()->string(), "batch", "--jobs-dir", jobs.string(), "--manifest",
                run->manifest().string(), "--files-per-task", "2", "--format", "srt,txt",
                "--language", "en-US", "--models-dir", (fs::current_path() / "models").string()}));
    EXPECT_NE(script.find("#SBATCH --array=0-0\n"), std::string::npos) << script;
    EXPECT_NE(script.find("#SBATCH --partition=short\n"), std::string::npos) << script;
    EXPECT_EQ(readFile(run->jobIdFile()), "4242\n");
}

// A dry run writes the run folder and submits nothing; a batch with nothing left to do
// makes no run folder at all.
TEST(BatchCommandSlurm, DryRunAndNothingToDoSubmitNothing) {
    TempDir dir;
    const fs::path jobs = dir.path() / "jobs";
    const fs::path recording = dir.path() / "talk.wav";
    writeFile(recording, "x");
    FakeSubmitter sbatch;
    EXPECT_EQ(runBatchCommand({"batch", "--slurm", "--dry-run", "--jobs-dir", jobs.string(),
                               recording.string()},
                              -1, sbatch),
              0);
    EXPECT_TRUE(sbatch.scripts.empty());
    const auto run = batch::latestRunFolder(jobs);
    ASSERT_TRUE(run);
    EXPECT_FALSE(execLine(readFile(run->script())).empty());
    EXPECT_FALSE(fs::exists(run->jobIdFile()));

    fs::remove_all(jobs / "slurm");
    Job finished = newJobFor(recording, readSourceAttributes(recording), 3.0, "en-US");
    finished.checkpoint = 3.0;
    JobStore::saveJob(finished, jobs);
    EXPECT_EQ(runBatchCommand({"batch", "--slurm", "--jobs-dir", jobs.string(), recording.string()},
                              -1, sbatch),
              0);
    EXPECT_TRUE(sbatch.scripts.empty());
    EXPECT_FALSE(batch::latestRunFolder(jobs));
}

// Each batch option's errors, as the table checks them; the exit status of a usage
// error is 2, and nothing is submitted.
TEST(BatchCommandSlurm, UsageErrorsSubmitNothing) {
    TempDir dir;
    const std::string jobs = (dir.path() / "jobs").string();
    const std::vector<std::vector<std::string>> cases = {
        {"batch", "--jobs-dir", jobs, "--partition", "short", "x.wav"},  // needs --slurm
        {"batch", "--slurm", "--jobs-dir", jobs, "--format", "srt,docx", "x.wav"},
        {"batch", "--slurm", "--jobs-dir", jobs, "--windows", "0", "x.wav"},
        {"batch", "--slurm", "--jobs-dir", jobs, "--speakers", "x.wav"},  // transcribe's
        {"batch", "--slurm", "--jobs-dir", jobs},                         // no recordings
        {"batch", "--manifest", "m", "x.wav"},
        // A model of the built-in engine, refused as transcribe refuses it.
        {"batch", "--slurm", "--engine", "pocketsphinx", "--model", "base", "x.wav"},
    };
    for (const auto& words : cases) {
        FakeSubmitter sbatch;
        EXPECT_EQ(runBatchCommand(words, -1, sbatch), 2) << words[2] << " " << words[3];
        EXPECT_TRUE(sbatch.scripts.empty());
    }
}

}  // namespace
}  // namespace kotovane::cli
