/*
 * Builds the requests for the source-file and export panels as plain values, with no dialog shown
 * here; a caller hands them to a Panels object, which runs the panel.
 */
#include "model/Panels.h"

#include <utility>

namespace kotovane {

OpenPanelRequest sourceOpenPanelRequest() {
    OpenPanelRequest request;
    request.allowedTypes = {
        {"MP3 オーディオ", {"mp3"}},  {"MPEG-4 オーディオ", {"m4a"}},  {"WAV オーディオ", {"wav"}},
        {"MPEG-4 ムービー", {"mp4"}}, {"QuickTime ムービー", {"mov"}},
    };
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    return request;
}

SavePanelRequest exportSavePanelRequest(std::string proposedName, bool srt) {
    SavePanelRequest request;
    request.proposedName = std::move(proposedName);
    if (srt) {
        request.allowedTypes = {{"SubRip 字幕", {"srt"}}};
    } else {
        // One entry with two extensions, so both kinds of name pass under a single filter choice.
        request.allowedTypes = {{"テキスト", {"txt", "text"}}};
    }
    return request;
}

}  // namespace kotovane
