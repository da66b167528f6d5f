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

SaveFileRequest exportSaveRequest(std::string proposedName, bool srt) {
    SaveFileRequest request;
    request.proposedName = std::move(proposedName);
    if (srt) {
        request.allowedTypes = {{"SubRip 字幕", {"srt"}}};
    } else {
        request.allowedTypes = {{"テキスト", {"txt", "text"}}};
    }
    return request;
}

}  // namespace kotovane
