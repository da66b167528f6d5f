// The modal open and save panels, behind an interface so that the model can be driven
// without a window. The real panels are file dialogs of the window; tests answer with
// doubles.
//
// Calls are made on the main thread and block until the user answers. They do not
// throw. Returned paths are absolute and owned by the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kotovane {

// One entry of a panel's type filter: a display name and the file name extensions it
// admits (lower case, without the dot; matched without regard to letter case).
struct FileTypeFilter {
    std::string name;
    std::vector<std::string> extensions;
    friend bool operator==(const FileTypeFilter&, const FileTypeFilter&) = default;
};

struct OpenPanelRequest {
    std::vector<FileTypeFilter> allowedTypes;  // in the order offered
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
};

struct SavePanelRequest {
    std::string proposedName;                  // the file name put into the name field
    std::vector<FileTypeFilter> allowedTypes;  // empty: no restriction
};

class Panels {
  public:
    virtual ~Panels() = default;
    // The file the user opened, or nullopt when the panel was cancelled.
    virtual std::optional<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) = 0;
    // The destination the user confirmed, or nullopt when the panel was cancelled.
    virtual std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) = 0;
};

// Panels that are always cancelled: what the model uses when none are given.
class CancelledPanels final : public Panels {
  public:
    std::optional<std::filesystem::path> runOpenPanel(const OpenPanelRequest&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest&) override {
        return std::nullopt;
    }
};

// The source-file panel: MP3 audio, MPEG-4 audio, WAV audio, MPEG-4 movie and
// QuickTime movie, in this order; no directories, one file.
OpenPanelRequest sourceOpenPanelRequest();

// The export panel for a proposed name: "srt" files when srt is true, plain text
// ("txt", "text") otherwise.
SavePanelRequest exportSavePanelRequest(std::string proposedName, bool srt);

}  // namespace kotovane
