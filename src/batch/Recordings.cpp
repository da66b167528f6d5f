/*
 * Turns named files and folders into a list of recordings with their export paths, and a list of
 * skipped paths with reasons. Each input is made absolute and goes either straight to the file
 * check or through a folder walk that ends in the same check, so both kinds share one set of paths
 * already taken. Problems with a path become skipped entries, and the search goes on with the next
 * one.
 */
#include "batch/Recordings.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "core/PlatformText.h"
#include "transcript/SupportedFormats.h"

namespace kotovane::batch {

namespace {

namespace fs = std::filesystem;

bool isSupported(const fs::path& file) {
    std::string extension = file.extension().string();
    // The extension includes its dot, so fewer than two characters means there is none or only a
    // bare dot.
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return supportedFormatIndex(extension) < kUnsupportedFormatIndex;
}

class Collector {
  public:
    Collector(bool recursive, fs::path exportFolder)
        : recursive_(recursive), exportFolder_(std::move(exportFolder)) {}

    // A path named on the command line.
    void input(const fs::path& named) {
        std::error_code error;
        fs::path path = fs::absolute(named, error).lexically_normal();
        // absolute() gives an empty path when it fails; the name as typed is then used, so that a
        // skipped entry can still show it.
        if (path.empty()) path = named;
        const fs::file_status status = fs::status(path, error);
        if (!fs::exists(status)) {
            skip(path, kMissingReason);
        } else if (fs::is_directory(status)) {
            folder(path, path);
        } else {
            file(path, status, path.filename());
        }
    }

    RecordingList take() { return std::move(list_); }

  private:
    void skip(const fs::path& path, std::string reason) {
        list_.skipped.push_back({path, std::move(reason)});
    }

    void file(const fs::path& path, const fs::file_status& status, const fs::path& relative) {
        if (!fs::is_regular_file(status)) return skip(path, kNotAFileReason);
        if (!isSupported(path)) {
            return skip(path,
                        std::string(kUnsupportedReason) + "（" + supportedFormatsText() + "）");
        }
        // Paths are compared as text: a file named twice, or named and also found in its folder,
        // is listed once, while a second path to it through a link counts as another file.
        if (!seen_.insert(path).second) return;
        fs::path base = exportFolder_.empty() ? path : exportFolder_ / relative;
        // Drops the last extension only: "/a/talk.v2.mp3" becomes "/a/talk.v2".
        base.replace_extension();
        list_.recordings.push_back({path, base});
    }

    void folder(const fs::path& path, const fs::path& top) {
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            entries.push_back(*it);
        }
        // An error part way through the listing skips the whole folder, including the entries read
        // so far.
        if (error) return skip(path, systemErrorText(error.value()));
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path() < b.path(); });
        for (const fs::directory_entry& entry : entries) {
            const fs::path& child = entry.path();
            const fs::file_status status = entry.status(error);
            if (fs::is_directory(status)) {
                // status() follows links, so a link to a folder arrives here as a folder;
                // is_symlink looks at the entry itself.
                if (entry.is_symlink(error)) {
                    skip(child, kFolderLinkReason);
                } else if (!recursive_) {
                    skip(child, kFolderReason);
                } else {
                    folder(child, top);
                }
            } else if (!fs::exists(status)) {
                skip(child, kMissingReason);
            } else {
                // Keeps the subfolders below top: "/rec/mon/a.wav" found from "/rec" gives
                // "mon/a.wav", so equal names in different subfolders do not meet in the export
                // folder.
                file(child, status, child.lexically_relative(top));
            }
        }
    }

    const bool recursive_;
    const fs::path exportFolder_;
    RecordingList list_;
    std::set<fs::path> seen_;
};

}  // namespace

RecordingList collectRecordings(const std::vector<fs::path>& inputs, bool recursive,
                                const fs::path& exportFolder) {
    std::error_code error;
    fs::path out = exportFolder.empty() ? fs::path() : fs::absolute(exportFolder, error);
    Collector collector(recursive, out.lexically_normal());
    for (const fs::path& input : inputs) collector.input(input);
    return collector.take();
}

}  // namespace kotovane::batch
