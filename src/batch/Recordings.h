// The recordings a batch works on: the files and folders named on the command line,
// searched for the supported formats. Any thread; blocks on the file system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kotovane::batch {

// One recording and where its exports go.
struct Recording {
    std::filesystem::path source;  // absolute, lexically normal
    // The export path without its extension: beside the recording, or under the export
    // folder at the recording's place relative to the folder it was found in.
    std::filesystem::path exportBase;
    friend bool operator==(const Recording&, const Recording&) = default;
};

// A path that is not transcribed, and why (in the user's words).
struct Skipped {
    std::filesystem::path path;
    std::string reason;
    friend bool operator==(const Skipped&, const Skipped&) = default;
};

struct RecordingList {
    std::vector<Recording> recordings;  // each file once, in the order found (sorted)
    std::vector<Skipped> skipped;
};

inline constexpr const char* kUnsupportedReason = "対応していない形式です";
inline constexpr const char* kMissingReason = "見つかりません";
inline constexpr const char* kFolderReason = "フォルダです（中も探すには --recursive）";
inline constexpr const char* kFolderLinkReason = "フォルダへのリンクはたどりません";
inline constexpr const char* kNotAFileReason = "通常のファイルではありません";

// The supported recordings among inputs: a file is taken as it is named (any letter
// case of its extension), a folder's entries in name order, its subfolders only with
// recursive (links to folders are never followed, so no loop is possible). exportFolder,
// when not empty, receives the exports. Never throws but std::bad_alloc: an unreadable
// folder is skipped with the system's reason.
RecordingList collectRecordings(const std::vector<std::filesystem::path>& inputs, bool recursive,
                                const std::filesystem::path& exportFolder = {});

}  // namespace kotovane::batch
