// The jobs directory and its job files. Stateless; every call runs synchronously on
// the caller's thread, may be made from any thread and blocks on file-system I/O.
// Messages of PlatformError name the operation and the path.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "store/Job.h"

namespace kotovane::JobStore {

// "$XDG_DATA_HOME/Kotovane/Jobs" (else "~/.local/share/Kotovane/Jobs"), created with
// its parents. Throws PlatformError.
std::filesystem::path jobsDirectory();

// Every decodable "*.json" file of the directory, newest created first (stable).
// Unreadable or undecodable files are skipped silently. Throws PlatformError when
// the directory cannot be listed.
std::vector<Job> loadJobs(const std::filesystem::path& directory);

// Writes the job's file atomically (temporary file, fsync, rename, fsync of the
// directory). Throws PlatformError; the previous file is then unchanged.
void saveJob(const Job& job, const std::filesystem::path& directory);

// Removes the job's file. A missing file is success. Anything but a regular file
// (a link, a directory) throws TranscribeError("作業履歴の保存ファイルを確認できません。")
// and is left alone. Other failures throw PlatformError.
void deleteJobFile(const Uuid& id, const std::filesystem::path& directory);

// Writes bytes to path atomically, as saveJob does. Throws PlatformError.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kotovane::JobStore
