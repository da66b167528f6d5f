// The jobs directory and its job files. Stateless; every call runs synchronously on
// the caller's thread, may be made from any thread and blocks on file-system I/O.
// Messages of PlatformError name the operation and the path.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Job.h"

namespace kotovane::JobStore {

// "$XDG_DATA_HOME/Kotovane/Jobs" (else "~/.local/share/Kotovane/Jobs"), created with
// its parents; "Kotovane" and "Jobs" are made 0700, and a "Jobs" of this user's that
// others may enter is closed to them. Throws PlatformError.
std::filesystem::path jobsDirectory();

// Creates path with its parents, path itself (when it is made here) 0700: a folder of
// jobs or of their runs, private as the default jobs folder is. Throws PlatformError.
void createPrivateDirectory(const std::filesystem::path& path);

// The message of every change refused because the job's file is gone meanwhile.
inline constexpr const char* kJobDeletedMessage = "この作業は削除されています。";

// A job file is refused unread beyond this size. A 36-hour recording's job is well
// under a tenth of it; a larger file would cost every start seconds and gigabytes.
inline constexpr std::size_t kMaxJobFileSize = 256u << 20;

// A "*.json" file of the jobs directory that holds no job, and why (Japanese).
struct DamagedJobFile {
    std::filesystem::path path;
    std::string reason;
};

// Every decodable "*.json" file of the directory, newest created first (stable).
// Unreadable, oversized or undecodable files are left out; when damaged is given, each
// is added to it with its reason. Throws PlatformError when the directory cannot be
// listed.
std::vector<Job> loadJobs(const std::filesystem::path& directory,
                          std::vector<DamagedJobFile>* damaged = nullptr);

// The job of that id as its file holds it now ("<ID>.json", else any other job file
// that holds the id), or nullopt when none does. A file named otherwise is renamed to
// "<ID>.json" first, so that the saves that follow replace it rather than leave it
// beside them. Call it under the job's JobLock. Throws PlatformError.
std::optional<Job> reloadJob(const std::filesystem::path& directory, const Uuid& id);

// Under the job's lock (taken unless a JobLock of this process holds it): reloads the
// job from its file, lets change alter it (change may throw to refuse) and saves the
// result, which it returns. So a change applies to what another process saved
// meanwhile rather than to an older copy. Throws TranscribeError(kJobDeletedMessage)
// when no file holds the job any more, TranscribeError(kJobInUseMessage) when another
// process holds it, what change throws, PlatformError; nothing is written then.
Job updateJob(const std::filesystem::path& directory, const Uuid& id,
              const std::function<void(Job&)>& change);

// Writes the job's file atomically (temporary file, fsync, rename, fsync of the
// directory), readable by this user only. Unless a JobLock of this process holds the
// job, its lock is taken for the save. Throws TranscribeError(kJobInUseMessage) when
// another process holds the job, PlatformError; the previous file is then unchanged.
void saveJob(const Job& job, const std::filesystem::path& directory);

// Removes the job's file and every other job file that holds the same id (a copy, a
// file renamed by hand). A missing file is success. When
// the job's own path is anything but a regular file (a link, a directory), throws
// TranscribeError("作業履歴の保存ファイルを確認できません。"); when another such file
// is, the same message naming it; nothing is removed then. Throws
// TranscribeError(kJobInUseMessage) when another process holds the job, and
// PlatformError for other failures.
void deleteJobFile(const Uuid& id, const std::filesystem::path& directory);

// Writes bytes to path only when nothing is there (also nothing another process puts
// there meanwhile): the complete file is made beside it, then linked in. False, with
// nothing written, when the name is taken (by anything, a link included). Throws
// PlatformError.
bool writeNewFile(const std::filesystem::path& path, std::string_view bytes);

// Writes bytes to path atomically in place of a regular file there, or of nothing; a
// link, a FIFO, a device or a folder at the name is neither followed nor replaced but
// refused (TranscribeError naming the path), and so is a file this user may not write
// (PlatformError). For names a program replaces in a folder others may write.
void replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Writes an export to path. A regular file, or none, is replaced atomically; a
// character device or a FIFO is written through, never replaced; a symbolic link is
// followed to what it names, which is then treated alike (the link stays; a link to
// nothing yet makes the file it names, in a folder that exists). A file this user may
// not write (no write permission, as for cp without -f) and anything else is refused.
// Throws PlatformError naming the path.
void writeOutput(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kotovane::JobStore
