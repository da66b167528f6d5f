#include "store/JobStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/PendingFile.h"
#include "core/PlatformText.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"
#include "store/JobJson.h"
#include "store/JobLock.h"

namespace kotovane::JobStore {

namespace {

namespace fs = std::filesystem;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Creates path and its missing parents; an existing directory is fine. The last
// `privateParts` components are created 0700 (the others as the umask allows).
void createDirectories(const fs::path& path, std::size_t privateParts = 0) {
    fs::path partial;
    const auto parts = static_cast<std::size_t>(std::distance(path.begin(), path.end()));
    std::size_t index = 0;
    for (const fs::path& part : path) {
        partial /= part;
        const mode_t mode = ++index + privateParts > parts ? 0700 : 0777;
        if (::mkdir(partial.c_str(), mode) == 0) continue;
        int err = errno;
        struct stat info;
        if (err == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        if (err == EEXIST) err = ENOTDIR;
        throw PlatformError::fromErrno("フォルダを作成", partial, err);
    }
}

fs::path dataHomeOrThrow() {
    if (auto home = dataHome()) return *home;
    throw PlatformError("ホームフォルダが見つからないため、作業履歴のフォルダを用意できません。");
}

// Foundation's rule for "the path extension is json": a final ".json" that is not the
// whole name (".json" alone is a hidden file without extension).
bool hasJsonExtension(std::string_view name) {
    constexpr std::string_view suffix = ".json";
    return name.size() > suffix.size() && name.ends_with(suffix);
}

// One growing buffer for all files of a load, so that each file costs no allocation.
// After the content it keeps kJsonPadding readable bytes for the parser.
class ReadBuffer {
  public:
    char* data() noexcept { return data_.get(); }
    std::size_t capacity() const noexcept { return capacity_; }
    // Makes room for at least size bytes of content, keeping the first kept bytes.
    bool reserve(std::size_t size, std::size_t kept) {
        if (size <= capacity_) return true;
        std::size_t larger = std::max(size, capacity_ + capacity_ / 2);
        std::unique_ptr<char[]> grown(new (std::nothrow) char[larger + kJsonPadding]);
        if (!grown) return false;
        std::copy(data_.get(), data_.get() + kept, grown.get());
        data_ = std::move(grown);
        capacity_ = larger;
        return true;
    }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// Reads the whole regular file name into buffer; its size, or nullopt (and why in
// reason) when the entry is not a regular file of a sane size or cannot be read.
std::optional<std::size_t> readJobFile(int directoryFd, const char* name, ReadBuffer& buffer,
                                       std::string& reason) {
    // O_NONBLOCK: a FIFO named like a job file must not stall the loader.
    UniqueFd fd(::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        reason = "開けません（" + systemErrorText(errno) + "）";
        return std::nullopt;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "通常のファイルではありません";
        return std::nullopt;
    }
    const auto tooLarge = [&] {
        reason = "大きすぎます（" + std::to_string(kMaxJobFileSize >> 20) + " MB を超えています）";
        return std::nullopt;
    };
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxJobFileSize) return tooLarge();
    // One byte more than the size, so that a file grown since fstat is noticed.
    if (!buffer.reserve(static_cast<std::size_t>(info.st_size) + 1, 0)) {
        reason = "読み込むためのメモリが足りません";
        return std::nullopt;
    }
    std::size_t size = 0;
    for (;;) {
        if (size > kMaxJobFileSize) return tooLarge();
        if (size == buffer.capacity() && !buffer.reserve(size * 2, size)) {
            reason = "読み込むためのメモリが足りません";
            return std::nullopt;
        }
        ssize_t count = ::read(fd.get(), buffer.data() + size, buffer.capacity() - size);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            reason = "読み取れません（" + systemErrorText(errno) + "）";
            return std::nullopt;
        }
        size += static_cast<std::size_t>(count);
    }
    std::fill(buffer.data() + size, buffer.data() + size + kJsonPadding, '\0');
    return size;
}

// Calls found(name, job) for every decodable "*.json" regular file of directory, in
// directory order, and refused(name, reason) for every other "*.json" entry. Throws
// PlatformError when the directory cannot be listed.
template <typename Found, typename Refused>
void forEachJobFile(const fs::path& directory, Found found, Refused refused) {
    DirHandle dir(::opendir(directory.c_str()));
    if (!dir) throw PlatformError::fromErrno("作業履歴のフォルダを読み取り", directory, errno);
    int directoryFd = ::dirfd(dir.get());
    ReadBuffer buffer;
    std::string reason;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) {
                throw PlatformError::fromErrno("作業履歴のフォルダを読み取り", directory, errno);
            }
            break;
        }
        if (!hasJsonExtension(entry->d_name)) continue;
        const char* name = entry->d_name;
        std::optional<std::size_t> size = readJobFile(directoryFd, name, buffer, reason);
        if (!size) {
            refused(name, reason);
            continue;
        }
        if (std::optional<Job> job = decodeJobPadded(buffer.data(), *size, &reason)) {
            found(name, std::move(*job));
        } else {
            refused(name, reason);
        }
    }
}

template <typename Found>
void forEachJobFile(const fs::path& directory, Found found) {
    forEachJobFile(directory, found, [](const char*, const std::string&) {});
}

// The job of that id as another file than "<ID>.json" holds it, and that file's name.
std::optional<std::pair<Job, std::string>> findRenamedJob(const fs::path& directory,
                                                          const Uuid& id) {
    const std::string own = id.string() + ".json";
    std::optional<std::pair<Job, std::string>> found;
    forEachJobFile(directory, [&](const char* name, Job&& job) {
        if (!found && job.id == id && own != name) found.emplace(std::move(job), name);
    });
    return found;
}

// What path names once its symbolic links are followed, also when the last one names
// nothing yet; path itself when it is no link. Throws PlatformError naming path.
fs::path followLinks(const fs::path& path) {
    fs::path target = path;
    for (int hop = 0;; ++hop) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        if (hop == 40) throw PlatformError::fromErrno("リンク先をたどること", path, ELOOP);
        std::error_code error;
        fs::path next = fs::read_symlink(target, error);
        if (error) throw PlatformError::fromErrno("リンク先をたどること", path, error.value());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

}  // namespace

fs::path jobsDirectory() {
    fs::path directory = dataHomeOrThrow() / "Kotovane" / "Jobs";
    createDirectories(directory, 2);
    // A folder made by an older version is open to everyone; this user's own is
    // closed to others (a folder of someone else's is left as it is).
    struct stat info;
    if (::stat(directory.c_str(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
        throw PlatformError::fromErrno("フォルダのアクセス権を変更", directory, errno);
    }
    return directory;
}

void createPrivateDirectory(const fs::path& path) {
    createDirectories(path, 1);
}

std::vector<Job> loadJobs(const fs::path& directory, std::vector<DamagedJobFile>* damaged) {
    std::vector<Job> jobs;
    forEachJobFile(
        directory, [&](const char*, Job&& job) { jobs.push_back(std::move(job)); },
        [&](const char* name, const std::string& reason) {
            if (damaged) damaged->push_back({directory / name, reason});
        });
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.created > b.created; });
    return jobs;
}

namespace {

fs::path folderOf(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// Refuses to replace path unless it is a regular file (or nothing) that this user may
// write, as cp without -f: a file its owner made read-only stays (also for root).
void requireReplaceable(const fs::path& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        throw TranscribeError(
            "書き出し先が通常のファイルではないため置き換えません（リンク、"
            "FIFO、フォルダなど）: " +
            path.string());
    if ((info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
        throw PlatformError::fromErrno("書き出し先のファイルに書き込むこと", path, EACCES);
}

}  // namespace

bool writeNewFile(const fs::path& path, std::string_view bytes) {
    PendingFile file(path, 0666);
    file.write(bytes);
    return file.publish(false);
}

void replaceFile(const fs::path& path, std::string_view bytes) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
        requireReplaceable(path, info);
    } else if (errno != ENOENT) {
        throw PlatformError::fromErrno("書き出し先を確認", path, errno);
    }
    // Whatever is put at the name meanwhile is replaced, never followed (rename takes
    // the name itself).
    writeFileAtomically(path, bytes);
}

void writeOutput(const fs::path& path, std::string_view bytes) {
    const fs::path target = followLinks(path);
    struct stat info;
    if (::stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) throw PlatformError::fromErrno("書き出し先を確認", target, errno);
        // A new file, in a folder that must exist: nothing is created on the way.
        const fs::path folder = folderOf(target);
        // Named as the user gave it (a link's missing folder is news about the link).
        if (::stat(folder.c_str(), &info) != 0)
            throw PlatformError::fromErrno("書き出し先を確認", path, errno);
        if (!S_ISDIR(info.st_mode))
            throw PlatformError::fromErrno("書き出し先を確認", path, ENOTDIR);
        return writeFileAtomically(target, bytes);
    }
    if (S_ISREG(info.st_mode)) {
        requireReplaceable(target, info);
        return writeFileAtomically(target, bytes);
    }
    // A device or a pipe takes the bytes as they come; replacing it with a file would
    // take it away from everyone else. (The user named it: a FIFO's open waits for its
    // reader, as any program's would, and a signal ends the wait.)
    UniqueFd fd = UniqueFd::open(target, O_WRONLY | O_NOCTTY);
    if (!fd) throw PlatformError::fromErrno("書き出し先を開くことが", target, errno);
    if (int err = writeAll(fd.get(), bytes)) {
        throw PlatformError::fromErrno("ファイルに書き込み", target, err);
    }
    if (int err = fd.close()) throw PlatformError::fromErrno("ファイルに書き込み", target, err);
}

void saveJob(const Job& job, const fs::path& directory) {
    std::string bytes = encodeJob(job);  // throws before anything is written
    // Unless this process runs the job, no other may: it would write this save away.
    std::optional<JobLock> lock;
    if (!JobLock::heldHere(directory, job.id)) lock.emplace(directory, job.id);
    // Transcripts are private: no other user reads them.
    writeFileAtomically(directory / job.fileName(), bytes, 0600);
}

std::optional<Job> reloadJob(const fs::path& directory, const Uuid& id) {
    const fs::path own = directory / (id.string() + ".json");
    {
        ReadBuffer buffer;
        std::string reason;
        if (auto size = readJobFile(AT_FDCWD, own.c_str(), buffer, reason)) {
            std::optional<Job> job = decodeJobPadded(buffer.data(), *size);
            if (job && job->id == id) return job;
        }
    }
    auto renamed = findRenamedJob(directory, id);
    if (!renamed) return std::nullopt;
    const fs::path from = directory / renamed->second;
    if (::rename(from.c_str(), own.c_str()) != 0)
        throw PlatformError::fromErrno("作業履歴のファイル名を変更", from, errno);
    return std::move(renamed->first);
}

Job updateJob(const fs::path& directory, const Uuid& id, const std::function<void(Job&)>& change) {
    std::optional<JobLock> lock;
    if (!JobLock::heldHere(directory, id)) lock.emplace(directory, id);
    std::optional<Job> job = reloadJob(directory, id);
    if (!job) throw TranscribeError(kJobDeletedMessage);
    change(*job);
    saveJob(*job, directory);
    return std::move(*job);
}

void deleteJobFile(const Uuid& id, const fs::path& directory) {
    std::error_code missing;
    if (!fs::is_directory(directory, missing)) return;
    // A job another process runs would come back with its next save.
    JobLock lock(directory, id);
    // The file named after the id, whatever it holds, and every other file that holds
    // the job (a copy, a file renamed by hand): each would list it again.
    std::vector<fs::path> paths{directory / (id.string() + ".json")};
    forEachJobFile(directory, [&](const char* name, Job&& job) {
        if (job.id == id && paths.front().filename() != name) paths.push_back(directory / name);
    });
    // Every file is checked before any is removed, so that a refusal removes nothing.
    std::vector<const fs::path*> present;
    for (const fs::path& path : paths) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            throw PlatformError::fromErrno("ファイルを確認", path, errno);
        }
        if (!S_ISREG(info.st_mode)) {
            // The job's own path keeps its plain message; another file is named.
            if (&path == &paths.front())
                throw TranscribeError("作業履歴の保存ファイルを確認できません。");
            throw TranscribeError("作業履歴の保存ファイルを確認できません。（" + path.string() +
                                  " は通常のファイルではありません）");
        }
        present.push_back(&path);
    }
    for (const fs::path* path : present) {
        if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
            throw PlatformError::fromErrno("ファイルを削除", *path, errno);
        }
    }
}

}  // namespace kotovane::JobStore
