// The private directory of one run, which holds its WAV work files.
#pragma once

#include <filesystem>

namespace kotovane {

// Owns a freshly created directory and removes it, with everything in it, when
// destroyed (errors of that removal are ignored). Not copyable or movable. Any thread,
// one owner at a time.
class WorkDirectory {
  public:
    // Creates parent/"<application id>-<fresh upper-case UUID>" with mode 0700 and
    // without intermediate directories; an existing entry of that name (even a link)
    // fails instead of being followed or reused. Inside, the file "owner" names this
    // process, so that a later start can tell the folder of a run that died. Throws
    // PlatformError.
    explicit WorkDirectory(const std::filesystem::path& parent);
    ~WorkDirectory();

    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // The application id that prefixes every work directory's name.
    static const char* applicationId() noexcept;
    // "$TMPDIR" when set and not empty, else "/tmp". Never throws except bad_alloc.
    static std::filesystem::path temporaryDirectory();

    // Removes the work directories in parent left by runs that died without removing
    // them (killed, or the machine went down): those of this user whose owner process
    // is gone. A directory without an owner file, of another user, or whose process
    // still runs is left alone. Returns how many were removed; never throws except
    // bad_alloc. Blocks on file-system I/O.
    static int reclaimAbandoned(const std::filesystem::path& parent);

  private:
    std::filesystem::path path_;
};

}  // namespace kotovane
