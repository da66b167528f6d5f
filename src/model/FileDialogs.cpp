/*
 * Builds the requests the panels are given: a fixed media filter for opening, and for export one
 * filter picked by kind, with the proposed name and folder passed through.
 */
#include "model/FileDialogs.h"

#include <utility>

namespace kotovane {

OpenFileRequest sourceOpenRequest() {
    OpenFileRequest request;
    request.allowedTypes = {
        {"MP3 オーディオ", {"mp3"}},  {"MPEG-4 オーディオ", {"m4a"}},  {"WAV オーディオ", {"wav"}},
        {"MPEG-4 ムービー", {"mp4"}}, {"QuickTime ムービー", {"mov"}},
    };
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    return request;
}

SaveFileRequest exportSaveRequest(std::string proposedName, ExportKind kind,
                                  std::optional<std::filesystem::path> directory) {
    SaveFileRequest request;
    request.proposedName = std::move(proposedName);
    request.directory = std::move(directory);
    // There is no default: a kind without a case would leave allowedTypes empty, which means no
    // restriction.
    switch (kind) {
        case ExportKind::srt:
            request.allowedTypes = {{"SubRip 字幕", {"srt"}}};
            break;
        case ExportKind::vtt:
            request.allowedTypes = {{"WebVTT 字幕", {"vtt"}}};
            break;
        case ExportKind::json:
            request.allowedTypes = {{"JSON", {"json"}}};
            break;
        case ExportKind::txt:
            request.allowedTypes = {{"テキスト", {"txt", "text"}}};
            break;
    }
    return request;
}

// The pointer leads into exportKindName's own characters: the caller does not free it, and
// exportTranscript reads it as a null-terminated string.
const char* exportExtension(ExportKind kind) {
    return exportKindName(kind).data();
}

}  // namespace kotovane
