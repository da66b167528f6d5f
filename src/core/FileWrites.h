// Writing whole files: each is written beside its name first (core/PendingFile) and put
// in place only once complete and on disk, so a name holds either what was there before
// or all of the new file. Job files (store/JobStore), a batch's own files and exports
// (batch), the exports the user names (the window, the command line) are all written
// here. Any thread; blocking I/O.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kotovane {

// Writes bytes to path atomically (a PendingFile put in place by a rename), creating
// the file with mode (before the umask): job files and the batch's own files. Throws
// PlatformError.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0666);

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

}  // namespace kotovane
