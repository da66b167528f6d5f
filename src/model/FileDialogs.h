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

#include "transcript/TranscriptExporter.h"

namespace kotovane {

// One entry of a panel's type filter: a display name and the file name extensions it
// admits (lower case, without the dot; matched without regard to letter case).
struct FileTypeFilter {
    std::string name;
    std::vector<std::string> extensions;
    friend bool operator==(const FileTypeFilter&, const FileTypeFilter&) = default;
};

struct OpenFileRequest {
    std::vector<FileTypeFilter> allowedTypes;  // in the order offered
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
};

struct SaveFileRequest {
    std::string proposedName;                  // the file name put into the name field
    std::vector<FileTypeFilter> allowedTypes;  // empty: no restriction
    // The folder the panel starts in; nullopt: the panel's own choice.
    std::optional<std::filesystem::path> directory;
};

class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // The file the user opened, or nullopt when the panel was cancelled.
    virtual std::optional<std::filesystem::path> getOpenFile(const OpenFileRequest& request) = 0;
    // Every file the user opened, in the panel's order; empty when it was cancelled. A
    // panel of one selection may still hand back several (names typed into its field):
    // none is dropped. By default, getOpenFile's one.
    virtual std::vector<std::filesystem::path> getOpenFiles(const OpenFileRequest& request) {
        auto chosen = getOpenFile(request);
        return chosen ? std::vector<std::filesystem::path>{std::move(*chosen)}
                      : std::vector<std::filesystem::path>{};
    }
    // The destination the user confirmed, or nullopt when the panel was cancelled.
    virtual std::optional<std::filesystem::path> getSaveFile(const SaveFileRequest& request) = 0;
};

// FileDialogs that are always cancelled: what the model uses when none are given.
class CancelledFileDialogs final : public FileDialogs {
  public:
    std::optional<std::filesystem::path> getOpenFile(const OpenFileRequest&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> getSaveFile(const SaveFileRequest&) override {
        return std::nullopt;
    }
};

// The source-file panel: MP3 audio, MPEG-4 audio, WAV audio, MPEG-4 movie and
// QuickTime movie, in this order; no directories, one file.
OpenFileRequest sourceOpenRequest();

// The export panel for a proposed name and a form: "srt", "vtt" or "json" files, or
// plain text ("txt", "text"); starting in directory when one is given.
SaveFileRequest exportSaveRequest(std::string proposedName, ExportKind kind,
                                  std::optional<std::filesystem::path> directory = std::nullopt);

// The file name extension of an export form, without the dot: "srt", "txt", "vtt", "json".
const char* exportExtension(ExportKind kind);

}  // namespace kotovane
