// Writing a file so that its name holds either what was there before or the whole new
// file: written beside it first, flushed to disk, then put in place. One thread at a
// time; blocking I/O.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/UniqueFd.h"

namespace kotovane {

// A file written beside target and put under its name only once complete and on disk.
// It starts unnamed (O_TMPFILE), so that a process killed while it writes leaves nothing
// behind; where the file system cannot do that, under a hidden name of its own beside
// the target (cut to fit NAME_MAX however long the target's name), removed unless
// published.
class PendingFile {
  public:
    // Opens the file for reading and writing, with mode (before the umask). Throws
    // PlatformError naming the folder or the temporary file.
    PendingFile(std::filesystem::path target, mode_t mode);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The open file, for the writer's own reads.
    int descriptor() const noexcept { return fd_.get(); }
    // Appends all of bytes. Throws PlatformError.
    void write(std::string_view bytes);

    // Flushes the file, then puts it under the target's name: over whatever name is
    // there (replace: the name itself, never what a link there points to), or only
    // where the name is free, false when it is taken (by anything, a link included).
    // The folder is flushed after. Throws PlatformError naming the target.
    bool publish(bool replace);

  private:
    const std::filesystem::path& shownPath() const;
    bool closeAndSync();

    std::filesystem::path target_;
    UniqueFd fd_;
    std::optional<std::filesystem::path> named_;  // the hidden name while it has one
};

// Writes bytes to path atomically by way of a PendingFile (the name holds the old file
// or the whole new one, on disk, and the folder is flushed), creating the file with
// mode (before the umask). For the program's own files beside the jobs (a batch's
// manifest and script, a source's claim); a job is saved by JobStore::saveJob. Throws
// PlatformError.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0666);

// A hidden name beside target for a temporary file: "." + target's name + suffix, the
// name cut short (at a character's boundary) where the whole would pass NAME_MAX.
std::filesystem::path hiddenSibling(const std::filesystem::path& target, std::string_view suffix);

}  // namespace kotovane
