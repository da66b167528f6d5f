/*
 * Turns a list of recordings into a text file and back, and cuts such a list into shares for the
 * tasks of a job array. Reading accepts just the layout that writing produces: a fixed first line,
 * then two file URLs per line separated by a tab. Shares are computed from position alone, so
 * tasks agree on them only if they read the same manifest and use the same number of files per
 * task.
 */
#include "batch/Manifest.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "core/BoundedRead.h"
#include "core/Errors.h"
#include "core/FileWrites.h"
#include "store/FileUrl.h"

namespace kotovane::batch {

namespace {
// Compared as a whole with the first line on reading, so changing it makes manifests already
// written unreadable.
constexpr const char* kHeader = "# kotovane batch manifest 1";
}

void writeManifest(const std::filesystem::path& path, const std::vector<Recording>& recordings) {
    std::string text = std::string(kHeader) + "\n";
    for (const Recording& recording : recordings) {
        text += fileURLFromPath(recording.source);
        text += '\t';
        text += fileURLFromPath(recording.exportBase);
        text += '\n';
    }
    writeFileAtomically(path, text, 0600);
}

std::vector<Recording> readManifest(const std::filesystem::path& path) {
    // Read whole, without waiting (a FIFO is refused) and never past its bound.
    const FileRead file = readRegularFile(path, kMaxManifestBytes);
    switch (file.status) {
        case FileReadStatus::read:
            break;
        case FileReadStatus::missing:
            throw PlatformError::fromErrno("一覧ファイルを開くことが", path, ENOENT);
        case FileReadStatus::notRegular:
            throw TranscribeError("一覧ファイルが通常のファイルではありません: " + path.string());
        case FileReadStatus::tooLarge:
            throw TranscribeError("一覧ファイルが大きすぎます（" +
                                  std::to_string(kMaxManifestBytes / (1 << 20)) +
                                  " MiB まで）: " + path.string());
    }
    std::vector<Recording> recordings;
    std::size_t number = 0;
    // Captures number by reference, so the message names the line being parsed when it is called.
    // It always throws, and the code after each call relies on that.
    const auto refuse = [&] {
        throw TranscribeError("一覧ファイルの " + std::to_string(number) +
                              " 行目が読めません: " + path.string());
    };
    // An absolute path as written: no NUL, no "." or ".." that would lead elsewhere than
    // it reads.
    const auto plain = [](const std::optional<std::filesystem::path>& p) {
        if (!p || !p->is_absolute() || p->native().find('\0') != std::string::npos) return false;
        for (const auto& part : *p)
            if (part == "." || part == "..") return false;
        return true;
    };
    std::string_view rest = file.bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Counted before any check, so blank lines, which are skipped, still keep the reported
        // numbers in step with the file.
        ++number;
        if (number == 1) {
            if (line != kHeader) refuse();
            continue;
        }
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) refuse();
        auto source = pathFromFileURL(line.substr(0, tab));
        auto base = pathFromFileURL(line.substr(tab + 1));
        // plain also rejects an empty optional, which is what makes the dereferences below valid.
        if (!plain(source) || !plain(base)) refuse();
        recordings.push_back({*source, *base});
    }
    // Only an empty file gets here with 0; a header alone is valid and gives an empty list.
    if (number == 0) refuse();
    return recordings;
}

std::size_t taskCount(std::size_t recordings, std::size_t filesPerTask) noexcept {
    if (filesPerTask == 0) return 0;
    // Rounds up: 10 recordings at 4 per task give (10 + 3) / 4 = 3 tasks.
    return (recordings + filesPerTask - 1) / filesPerTask;
}

std::vector<Recording> taskShare(const std::vector<Recording>& recordings, std::size_t task,
                                 std::size_t filesPerTask) {
    if (filesPerTask == 0 || task >= taskCount(recordings.size(), filesPerTask)) return {};
    const std::size_t first = task * filesPerTask;
    // The last share may be short: with 10 recordings at 4 per task, task 2 starts at 8 and ends
    // at min(10, 12) = 10, so it gets two.
    const std::size_t last = std::min(recordings.size(), first + filesPerTask);
    return {recordings.begin() + static_cast<std::ptrdiff_t>(first),
            recordings.begin() + static_cast<std::ptrdiff_t>(last)};
}

}  // namespace kotovane::batch
