#include "store/JobStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>

#include "core/Errors.h"
#include "core/Paths.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"
#include "store/JobJson.h"

namespace kotovane::JobStore {

namespace {

namespace fs = std::filesystem;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Creates path and its missing parents; an existing directory is fine.
void createDirectories(const fs::path& path) {
    fs::path partial;
    for (const fs::path& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0777) == 0) continue;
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

// Reads the whole regular file name into buffer; its size, or nullopt when the entry
// is not a regular file or cannot be read.
std::optional<std::size_t> readJobFile(int directoryFd, const char* name, ReadBuffer& buffer) {
    // O_NONBLOCK: a FIFO named like a job file must not stall the loader.
    UniqueFd fd(::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // One byte more than the size, so that a file grown since fstat is noticed.
    if (!buffer.reserve(static_cast<std::size_t>(info.st_size) + 1, 0)) return std::nullopt;
    std::size_t size = 0;
    for (;;) {
        if (size == buffer.capacity() && !buffer.reserve(size * 2, size)) return std::nullopt;
        ssize_t count = ::read(fd.get(), buffer.data() + size, buffer.capacity() - size);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        size += static_cast<std::size_t>(count);
    }
    std::fill(buffer.data() + size, buffer.data() + size + kJsonPadding, '\0');
    return size;
}

// A name for the temporary file beside target: hidden, and without the ".json"
// extension so that the loader never picks up a leftover one.
fs::path temporaryPath(const fs::path& target) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    std::uint64_t value = engine();
    for (char& c : suffix) {
        c = digits[value % 36];
        value /= 36;
    }
    const std::string name = target.filename().string();
    return target.parent_path() / ("." + name + "." + suffix + ".tmp");
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const fs::path& path() const noexcept { return path_; }
    void release() noexcept { path_.clear(); }

  private:
    fs::path path_;
};

}  // namespace

fs::path jobsDirectory() {
    fs::path directory = dataHomeOrThrow() / "Kotovane" / "Jobs";
    createDirectories(directory);
    return directory;
}

std::vector<Job> loadJobs(const fs::path& directory) {
    DirHandle dir(::opendir(directory.c_str()));
    if (!dir) throw PlatformError::fromErrno("作業履歴のフォルダを読み取り", directory, errno);
    int directoryFd = ::dirfd(dir.get());

    std::vector<Job> jobs;
    ReadBuffer buffer;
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
        std::optional<std::size_t> size = readJobFile(directoryFd, entry->d_name, buffer);
        if (!size) continue;
        if (std::optional<Job> job = decodeJobPadded(buffer.data(), *size)) {
            jobs.push_back(std::move(*job));
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.created > b.created; });
    return jobs;
}

void writeFileAtomically(const fs::path& path, std::string_view bytes) {
    UniqueFd fd;
    std::optional<TemporaryFile> temporary;
    for (int attempt = 0; !fd; ++attempt) {
        fs::path candidate = temporaryPath(path);
        fd.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) {
            temporary.emplace(std::move(candidate));
        } else if (errno != EEXIST || attempt >= 16) {
            throw PlatformError::fromErrno("一時ファイルを作成", candidate, errno);
        }
    }
    if (int err = writeAll(fd.get(), bytes)) {
        throw PlatformError::fromErrno("ファイルに書き込み", temporary->path(), err);
    }
    if (::fsync(fd.get()) != 0) {
        throw PlatformError::fromErrno("ファイルをディスクに保存", temporary->path(), errno);
    }
    if (int err = fd.close()) {
        throw PlatformError::fromErrno("ファイルに書き込み", temporary->path(), err);
    }
    if (::rename(temporary->path().c_str(), path.c_str()) != 0) {
        throw PlatformError::fromErrno("ファイルを置き換え", path, errno);
    }
    temporary->release();

    // The rename lasts only once the directory itself is on disk.
    fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) throw PlatformError::fromErrno("フォルダをディスクに保存", directory, errno);
    if (::fsync(dirFd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        // EINVAL / ENOTSUP: the file system cannot flush a directory; nothing to wait for.
        throw PlatformError::fromErrno("フォルダをディスクに保存", directory, errno);
    }
}

void saveJob(const Job& job, const fs::path& directory) {
    std::string bytes = encodeJob(job);  // throws before anything is written
    writeFileAtomically(directory / job.fileName(), bytes);
}

void deleteJobFile(const Uuid& id, const fs::path& directory) {
    fs::path path = directory / (id.string() + ".json");
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return;
        throw PlatformError::fromErrno("ファイルを確認", path, errno);
    }
    if (!S_ISREG(info.st_mode)) throw TranscribeError("作業履歴の保存ファイルを確認できません。");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw PlatformError::fromErrno("ファイルを削除", path, errno);
    }
}

}  // namespace kotovane::JobStore
