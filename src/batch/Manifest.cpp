/*
 * Writes the recordings as a header line and then one line each (source URL, tab, export URL), and
 * reads that form back strictly: a line that does not fit ends the read with an error. The task
 * arithmetic splits the list by position alone, so the tasks of an array must share one manifest
 * and one filesPerTask for their shares to cover each recording once.
 */
#include "batch/Manifest.h"

#include <fstream>
#include <string>

#include "core/Errors.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"

namespace kotovane::batch {

namespace {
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
    JobStore::writeFileAtomically(path, text, 0644);
}

std::vector<Recording> readManifest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PlatformError::fromErrno("一覧ファイルを開くことが", path, errno);
    std::vector<Recording> recordings;
    std::string line;
    std::size_t number = 0;
    const auto refuse = [&] {
        throw TranscribeError("一覧ファイルの " + std::to_string(number) +
                              " 行目が読めません: " + path.string());
    };
    while (std::getline(in, line)) {
        ++number;
        if (number == 1) {
            if (line != kHeader) refuse();
            continue;
        }
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) refuse();
        auto source = pathFromFileURL(std::string_view(line).substr(0, tab));
        auto base = pathFromFileURL(std::string_view(line).substr(tab + 1));
        if (!source || !base || !source->is_absolute() || !base->is_absolute()) refuse();
        recordings.push_back({*source, *base});
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells them
    // apart, so a list cut short is not taken as complete.
    if (in.bad()) throw PlatformError::fromErrno("一覧ファイルを読むことが", path, errno);
    if (number == 0) refuse();
    return recordings;
}

std::size_t taskCount(std::size_t recordings, std::size_t filesPerTask) noexcept {
    if (filesPerTask == 0) return 0;
    return (recordings + filesPerTask - 1) / filesPerTask;
}

std::vector<Recording> taskShare(const std::vector<Recording>& recordings, std::size_t task,
                                 std::size_t filesPerTask) {
    if (filesPerTask == 0 || task >= taskCount(recordings.size(), filesPerTask)) return {};
    const std::size_t first = task * filesPerTask;
    // 10 recordings at 4 per task make (10 + 3) / 4 = 3 tasks; task 2 starts at 8 and ends at
    // min(10, 12) = 10.
    const std::size_t last = std::min(recordings.size(), first + filesPerTask);
    return {recordings.begin() + static_cast<std::ptrdiff_t>(first),
            recordings.begin() + static_cast<std::ptrdiff_t>(last)};
}

}  // namespace kotovane::batch
