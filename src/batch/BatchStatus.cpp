/*
 * Keeps the record of a Slurm batch on disk and works out from it how far the batch has come. A
 * submission gets its own run folder, outcome lines are appended to files inside it, and statusOf
 * later joins the manifest, those lines, the job files and the claims, using the recording's file
 * URL as the common key. No state is held in memory between calls, so separate processes can write
 * and read the same batch. The test for a finished job is shared by the status and by the choice
 * of what still needs work.
 */
#include "batch/BatchStatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#include "batch/Manifest.h"
#include "batch/SourceClaim.h"
#include "core/BoundedRead.h"
#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"
#include "runner/SourceFile.h"
#include "store/FileUrl.h"
#include "store/JobLock.h"
#include "store/JobStore.h"

namespace kotovane::batch {

namespace fs = std::filesystem;

fs::path RunFolder::outcomes(std::string_view task) const {
    return folder / "outcomes" / (std::string(task) + ".tsv");
}

// The name is the UTC stamp, a dash and the process id; when that name is taken, "-1", "-2" and so
// on are added. A name collision is retried up to attempt 100, while a failure other than EEXIST
// throws at once.
RunFolder makeRunFolder(const fs::path& jobsDirectory) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    // Private as the jobs folder: the manifest names every recording.
    const fs::path parent = jobsDirectory / "slurm";
    JobStore::createPrivateDirectory(parent);
    for (int attempt = 0;; ++attempt) {
        fs::path folder = parent / (std::string(stamp) + "-" + std::to_string(::getpid()) +
                                    (attempt ? "-" + std::to_string(attempt) : ""));
        // Creating the folder is itself the test for a free name, so two processes cannot both end
        // up with the same one.
        if (::mkdir(folder.c_str(), 0700) == 0) {
            JobStore::createPrivateDirectory(folder / "outcomes");
            return {folder};
        }
        if (errno != EEXIST || attempt > 100)
            throw PlatformError::fromErrno("フォルダを作成", folder, errno);
    }
}

std::optional<RunFolder> latestRunFolder(const fs::path& jobsDirectory) {
    std::error_code error;
    std::optional<fs::path> newest;
    for (fs::directory_iterator it(jobsDirectory / "slurm", error), end; !error && it != end;
         it.increment(error)) {
        // A folder gets its manifest only after it is made, so one without a manifest is passed
        // over rather than reported as the newest run.
        if (!it->is_directory(error) || !fs::exists(it->path() / "manifest", error)) continue;
        // Names begin with a fixed-width stamp, year first, so comparing them as text puts a later
        // second after an earlier one.
        if (!newest || it->path().filename() > newest->filename()) newest = it->path();
    }
    if (!newest) return std::nullopt;
    return RunFolder{*newest};
}

void appendOutcome(const fs::path& file, FileStatus status, const fs::path& source) {
    const std::string line =
        std::string(statusName(status)) + "\t" + fileURLFromPath(source) + "\n";
    // O_APPEND puts each write at the file's current end, so earlier outcomes stay; O_NOFOLLOW
    // makes the open fail when the name is a symbolic link.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) throw PlatformError::fromErrno("ファイルを開くことが", file, errno);
    if (int err = writeAll(fd.get(), line)) {
        throw PlatformError::fromErrno("ファイルに書き込み", file, err);
    }
}

// The recorded job is tried along with the candidates. An id counts only if its job file can be
// read now, names the same URL, holds the source attributes the file has at this moment and is
// finished; a recording changed since its job was made therefore counts as unfinished.
bool hasFinishedJob(const fs::path& jobsDirectory, const fs::path& source,
                    const std::vector<Uuid>& candidates) {
    const std::string url = fileURLFromPath(source);
    std::vector<Uuid> ids = candidates;
    if (auto recorded = recordedJobFor(jobsDirectory, url)) ids.push_back(*recorded);
    SourceAttributes attributes;
    try {
        attributes = readSourceAttributes(source);
    } catch (...) {
        // A source whose attributes cannot be read matches no job, so needsWork then answers true.
        return false;
    }
    return std::any_of(ids.begin(), ids.end(), [&](const Uuid& id) {
        auto job = readJobFile(jobsDirectory, id);
        return job && job->source == url && sourceAttributesOf(*job) == attributes &&
               job->isFinished();
    });
}

bool needsWork(const fs::path& jobsDirectory, const Recording& recording,
               const std::vector<Uuid>& candidates, const std::vector<ExportKind>& exports) {
    if (!hasFinishedJob(jobsDirectory, recording.source, candidates)) return true;
    return std::any_of(exports.begin(), exports.end(), [&](ExportKind kind) {
        struct stat info {};
        // lstat looks at the name itself, so even a dangling link counts as present. Only ENOENT
        // means missing; another error, such as a denied folder, does not call for work.
        return ::lstat(exportPath(recording.exportBase, kind).c_str(), &info) != 0 &&
               errno == ENOENT;
    });
}

BatchStatus statusOf(const fs::path& jobsDirectory, const RunFolder& run) {
    const std::vector<Recording> recordings = readManifest(run.manifest());
    // The last outcome of every source, over the tasks' files in the order they changed.
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code error;
    for (fs::directory_iterator it(run.folder / "outcomes", error), end; !error && it != end;
         it.increment(error)) {
        files.emplace_back(it->last_write_time(error), it->path());
    }
    // Oldest change first, with the path deciding ties, so that later files overwrite earlier
    // entries in the map. If one file says failed and a file changed afterwards says finished for
    // the same URL, finished stands.
    std::sort(files.begin(), files.end());
    std::map<std::string, std::string> last;
    for (const auto& [time, file] : files) {
        // Two lines of at most a manifest's line each per recording; past that, not ours.
        const FileRead read = readRegularFile(file, 2 * kMaxManifestBytes);
        std::string_view rest = read.bytes;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const auto tab = line.find('\t');
            // A line without a tab, such as one cut short before it, is ignored.
            if (tab != std::string_view::npos)
                last[std::string(line.substr(tab + 1))] = std::string(line.substr(0, tab));
        }
    }
    std::map<std::string, std::vector<Uuid>> bySource;
    for (const Job& job : JobStore::loadJobs(jobsDirectory)) bySource[job.source].push_back(job.id);

    BatchStatus status;
    for (const Recording& recording : recordings) {
        const std::string url = fileURLFromPath(recording.source);
        const auto outcome = last.find(url);
        // A task that finished the job but failed to write its exports said so.
        const bool lastFailed = outcome != last.end() && outcome->second == "failed";
        // The order of these tests decides the count: a recording whose last outcome is failed but
        // which is claimed again counts as running, and as failed only once nobody holds the
        // claim.
        if (!lastFailed && hasFinishedJob(jobsDirectory, recording.source, bySource[url])) {
            ++status.done;
        } else if (JobLock::isHeld(jobsDirectory, claimIdFor(url))) {
            ++status.running;
        } else if (lastFailed) {
            ++status.failed;
            status.failedSources.push_back(recording.source);
        } else {
            ++status.waiting;
        }
    }
    return status;
}

}  // namespace kotovane::batch
