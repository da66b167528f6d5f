// Opening source files and the library actions of the model.
#include <algorithm>
#include <utility>

#include "core/FileWrites.h"
#include "jobs/Failure.h"
#include "model/TranscribeModel.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"
#include "transcript/TranscriptEdit.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane {

namespace {

// The last path component of a job's source: of its file path when it is a file URL,
// otherwise the text after its last slash.
std::string lastPathComponent(const std::string& source) {
    if (auto path = pathFromFileURL(source)) return path->filename().string();
    // A source without a slash is returned whole; one that ends in a slash gives an empty name,
    // which noteRefusal replaces with a general word.
    const auto slash = source.find_last_of('/');
    return slash == std::string::npos ? source : source.substr(slash + 1);
}

}  // namespace

void TranscribeModel::chooseFile() {
    // Several names typed into the panel's field are all opened, in order, as a drop of
    // several files is.
    for (const auto& chosen : panels_->getOpenFiles(sourceOpenRequest())) {
        openFile(fileURLFromPath(chosen));
    }
}

namespace {

// Whether two source URLs name one file (the same path once written out plainly).
bool sameSource(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto pathA = pathFromFileURL(a), pathB = pathFromFileURL(b);
    // Sources that are not file URLs match only as identical text. The comparison is lexical and
    // does not look at the disk: /a/./b.mp3 and /a/c/../b.mp3 both equal /a/b.mp3, but a symbolic
    // link and its target count as two files.
    return pathA && pathB && pathA->lexically_normal() == pathB->lexically_normal();
}
}  // namespace

// Hands the file to the controller with the language, speaker and engine settings the model holds
// at this moment. A file already known only adds a notice and is opened all the same; a refusal by
// the controller becomes a notice too, so the caller gets no result.
void TranscribeModel::openFile(const std::string& url) {
    if (!jobsDirectory()) return;
    // A file the list holds or waits for already gets a job of its own again, which
    // the window says, since both rows then bear the same name.
    bool known = std::any_of(library().begin(), library().end(),
                             [&](const Job& job) { return sameSource(job.source, url); });
    for (std::size_t i = 0; i < queued() && !known; ++i) {
        known = waitingAt(i).url && sameSource(*waitingAt(i).url, url);
    }
    if (known) {
        noteRefusal(url, "新しい文字起こしとして開きます",
                    "同じファイルの文字起こしが一覧にもあります");
    }
    // Work started from idle is watched: its job is selected when it is recorded.
    if (!controller_->busy()) followWork_ = true;
    NewJobOptions options;
    options.language = language_;
    options.speakers = speakers_;
    // A count of 0 is not passed on, so the option keeps its default.
    if (speakerCount_ != 0) options.speakerCount = speakerCount_;
    options.engine = engineChoice_;
    publishing([&] {
        if (auto refused = controller_->open(url, std::move(options)); !refused) {
            noteRefusal(url, "開けませんでした", refused.error);
        }
    });
}

void TranscribeModel::noteRefusal(const std::string& source, const std::string& what,
                                  const std::string& reason) {
    const std::string name = lastPathComponent(source);
    windowNotices_.push_back((name.empty() ? std::string("ファイル") : name) + " を" + what + "：" +
                             reason);
    // Each call adds one notice, so dropping the single oldest one is enough to hold the limit.
    if (windowNotices_.size() > kMaxWindowNotices) windowNotices_.erase(windowNotices_.begin());
    emit windowNoticesChanged();
}

// Empties the notices together with both lists of refused files, so a caller that still needs the
// files must copy them first. With nothing to clear, no signal goes out.
void TranscribeModel::dismissNotices() {
    if (windowNotices_.empty() && refused_.empty()) return;
    windowNotices_.clear();
    refused_.clear();
    refusedFiles_.clear();
    emit windowNoticesChanged();
}

// Remembers a file for reopenRefused. refused_ and refusedFiles_ run in parallel: what is added,
// dropped or cleared in one must be in the other, so that an index names the same file in both. A
// URL already kept stays where it is with its first value of ran, the flag by which
// finishAddingSpeechModel picks the files to try again.
void TranscribeModel::keepRefused(const std::optional<std::string>& url, bool ran) {
    if (!url || url->empty()) return;
    for (const RefusedFile& kept : refused_) {
        if (kept.url == *url) return;
    }
    refused_.push_back({*url, ran});
    refusedFiles_.push_back(*url);
    // As many as the notices that name them.
    if (refused_.size() > kMaxWindowNotices) {
        refused_.erase(refused_.begin());
        refusedFiles_.erase(refusedFiles_.begin());
    }
}

void TranscribeModel::reopenRefused() {
    // A copy, because dismissNotices empties refusedFiles_. Dismissing comes before opening so
    // that notices openFile adds for the new attempt are not wiped.
    const std::vector<std::string> files = refusedFiles_;
    dismissNotices();
    for (const std::string& url : files) openFile(url);
}

// Entries that are not file URLs are left out without a notice. The result tells only whether a
// file URL was among them, not whether the controller took the files.
bool TranscribeModel::openDroppedURLs(const std::vector<std::string>& urls) {
    std::vector<std::string> files;
    std::copy_if(urls.begin(), urls.end(), std::back_inserter(files),
                 [](const std::string& url) { return pathFromFileURL(url).has_value(); });
    if (files.empty()) return false;
    for (const std::string& url : files) openFile(url);
    return true;
}

void TranscribeModel::deleteRecording(const Uuid& id) {
    // A busy or unknown job is left alone without a notice.
    if (controller_->isBusy(id) || !jobsDirectory() || !controller_->find(id)) return;
    publishing([&] {
        // The controller's removed event drops the job's state and moves the selection.
        const auto removed = controller_->remove(id);
        if (!removed) {
            noticeError_ = removed.error;
            return;
        }
        noticeError_.reset();
        notice_ = "録音を一覧から削除しました。元のファイルは残っています。";
    });
}

// The new name goes straight to the controller and is not recorded in edits_, so undoEdit does not
// take it back.
void TranscribeModel::setSpeakerName(std::int64_t speaker, const std::string& name) {
    if (!jobsDirectory()) return;
    const Job* selected = selectedJob();
    if (selected == nullptr || controller_->isBusy(selected->id)) return;
    const Uuid id = selected->id;
    publishing([&] {
        if (auto renamed = controller_->renameSpeaker(id, speaker, name); !renamed) {
            noticeError_ = renamed.error;
        }
    });
}

// New edits, undo and redo all reach the controller through here. A refusal is put into
// noticeError_ and gives false; a missing selection gives false without a notice. The history is
// left to the caller, which changes it only after true.
bool TranscribeModel::applyEdit(const TranscriptEdit::WordsEdit& edit, bool undo) {
    const Job* selected = selectedJob();
    if (selected == nullptr || !jobsDirectory()) return false;
    const Uuid id = selected->id;
    bool applied = false;
    publishing([&] {
        auto edited = controller_->editWords(id, edit, undo);
        if (!edited) {
            noticeError_ = edited.error;
            return;
        }
        noticeError_.reset();
        applied = true;
    });
    return applied;
}

// Needs a selected job, since selectedID_ is dereferenced unchecked. The id is read before the
// edit is applied, so the history entry stays with that job even if the selection moves meanwhile.
bool TranscribeModel::recordEdit(TranscriptEdit::WordsEdit edit) {
    const Uuid id = *selectedID_;
    if (!applyEdit(edit, false)) return false;
    edits_.record(id, std::move(edit));
    emit editHistoryChanged();
    return true;
}

// The frame of the line edits: make builds an edit from the selected job, which it cannot change,
// and recordEdit then applies and records it. If make throws, the failure is shown in
// noticeError_; if it returns nullopt, the result is false without a notice. Either way the job
// and its history stay as they were.
bool TranscribeModel::recordMade(
    const std::function<std::optional<TranscriptEdit::WordsEdit>(const Job&)>& make) {
    const Job* selected = selectedJob();
    if (selected == nullptr) return false;
    std::optional<TranscriptEdit::WordsEdit> edit;
    try {
        edit = make(*selected);
    } catch (...) {
        publishing([&] { noticeError_ = describeFailure(std::current_exception()); });
        return false;
    }
    return edit && recordEdit(std::move(*edit));
}

bool TranscribeModel::editLine(std::int64_t lineId, const LineEditMaker& make) {
    // A line id is used as an index into lines_: with 3 lines, 0 to 2 are accepted, and -1 or 3 is
    // refused.
    if (lineId < 0 || static_cast<std::size_t>(lineId) >= lines_.size()) return false;
    const TranscriptLine line = lines_[static_cast<std::size_t>(lineId)];
    return recordMade([&](const Job& job) { return make(job, line); });
}

bool TranscribeModel::correctLine(std::int64_t lineId, const std::string& text) {
    return editLine(lineId, [&](const Job& job, const TranscriptLine& line) {
        return TranscriptEdit::correctRow(job, line, text);
    });
}

// All the texts become one edit, so a single undo takes them back together. One id out of range
// refuses the whole set before anything is built.
bool TranscribeModel::correctLines(const std::vector<std::pair<std::int64_t, std::string>>& texts) {
    std::vector<std::pair<TranscriptLine, std::string>> changes;
    for (const auto& [id, text] : texts) {
        if (id < 0 || static_cast<std::size_t>(id) >= lines_.size()) return false;
        changes.emplace_back(lines_[static_cast<std::size_t>(id)], text);
    }
    // The caller may give the rows in any order: ids 7, 2, 5 reach correctRows as 2, 5, 7. Two
    // texts for the same row would come in no fixed order, as the sort compares ids alone.
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return a.first.id < b.first.id; });
    return recordMade([&](const Job& job) { return TranscriptEdit::correctRows(job, changes); });
}

bool TranscribeModel::setLineSpeaker(std::int64_t lineId, std::int64_t speaker) {
    return editLine(lineId, [&](const Job& job, const TranscriptLine& line) {
        return TranscriptEdit::reassignSpeaker(job, line, speaker);
    });
}

bool TranscribeModel::splitLine(std::int64_t lineId, const std::string& text, std::size_t at) {
    return editLine(lineId, [&](const Job& job, const TranscriptLine& line) {
        return TranscriptEdit::splitRow(job, line, text, at);
    });
}

bool TranscribeModel::mergeLineWithNext(std::int64_t lineId) {
    if (lineId < 0 || static_cast<std::size_t>(lineId) + 1 >= lines_.size()) return false;
    const TranscriptLine next = lines_[static_cast<std::size_t>(lineId) + 1];
    return editLine(lineId, [&](const Job& job, const TranscriptLine& line) {
        return TranscriptEdit::mergeRows(job, line, next);
    });
}

bool TranscribeModel::retimeLine(std::int64_t lineId, double start, double end) {
    return editLine(lineId, [&](const Job& job, const TranscriptLine& line) {
        return TranscriptEdit::retimeRow(job, line, start, end);
    });
}

bool TranscribeModel::insertLineAfter(std::optional<std::int64_t> lineId, const std::string& text,
                                      double start, double end) {
    // Without a line there is no index to check, so this goes past editLine and gives insertRow a
    // null row; it can be reached even while lines_ is empty.
    if (!lineId) {
        return recordMade([&](const Job& job) {
            return TranscriptEdit::insertRow(job, nullptr, text, start, end);
        });
    }
    return editLine(*lineId, [&](const Job& job, const TranscriptLine& line) {
        return TranscriptEdit::insertRow(job, &line, text, start, end);
    });
}

bool TranscribeModel::undoEdit() {
    // The check comes first because replayEdit dereferences selectedID_, which canUndoEdit has
    // then found to be set.
    return canUndoEdit() && replayEdit(true);
}

bool TranscribeModel::redoEdit() {
    return canRedoEdit() && replayEdit(false);
}

// One stored edit serves both directions: the flag chooses which entry is taken from the history
// and tells the controller which way to apply it.
bool TranscribeModel::replayEdit(bool undo) {
    const Uuid id = *selectedID_;
    const TranscriptEdit::WordsEdit* kept = undo ? edits_.toUndo(id) : edits_.toRedo(id);
    if (kept == nullptr) return false;
    // A copy: the controller's events while it applies may drop the job's history.
    const TranscriptEdit::WordsEdit edit = *kept;
    if (!applyEdit(edit, undo)) return false;
    // The history moves only after the controller has accepted the edit, so a refused undo or redo
    // remains available.
    edits_.replayed(id, undo);
    emit editHistoryChanged();
    return true;
}

// Asks the controller in advance whether the selected job may be edited and shows its refusal,
// without touching the transcript. No selection gives false without a notice.
bool TranscribeModel::checkEditable() {
    const Job* selected = selectedJob();
    if (selected == nullptr) return false;
    auto refusal = controller_->refusalToEdit(selected->id);
    if (!refusal) return true;
    publishing([&] { noticeError_ = std::move(*refusal); });
    return false;
}

// The history is looked up by job id, so the answer can change when another job is selected.
bool TranscribeModel::canUndoEdit() const {
    if (!selectedID_) return false;
    return edits_.toUndo(*selectedID_) != nullptr;
}

bool TranscribeModel::canRedoEdit() const {
    if (!selectedID_) return false;
    return edits_.toRedo(*selectedID_) != nullptr;
}

// Returns a reference, so the defaults are static to outlive the call. A reference to settings
// stored for a kind shows later changes made by setSubtitleSettings.
const SubtitleSettings& TranscribeModel::subtitleSettings(ExportKind kind) const {
    static const SubtitleSettings defaults;
    const auto it = subtitleSettings_.find(kind);
    return it == subtitleSettings_.end() ? defaults : it->second;
}

void TranscribeModel::setSubtitleSettings(ExportKind kind, const SubtitleSettings& settings) {
    subtitleSettings_[kind] = settings;
}

void TranscribeModel::exportTranscript(ExportKind kind) {
    const Job* selected = selectedJob();
    if (selected == nullptr || lines_.empty()) return;
    // A copy: the modal panel runs the event loop, and reports may change the library.
    const Job job = *selected;

    // Only the last extension is replaced: talk.v2.mp3 exported as srt proposes talk.v2.srt.
    const std::string proposed =
        std::filesystem::path(lastPathComponent(job.source)).stem().string() + "." +
        exportExtension(kind);
    // The panel starts beside the recording; for a source that is not a file URL the choice of
    // folder stays with the panel.
    std::optional<std::filesystem::path> folder;
    if (auto source = pathFromFileURL(job.source)) folder = source->parent_path();
    const auto destination = panels_->getSaveFile(exportSaveRequest(proposed, kind, folder));
    if (!destination) return;
    publishing([&] {
        try {
            const std::string text =
                TranscriptExporter::exportText(job, kind, subtitleSettings(kind));
            writeOutput(*destination, text);
            // Reached only once the file is written, so a failure shows the error alone. The
            // message goes by the copied job's id and so lands on the exported job even if another
            // was selected while the panel was open.
            stateOf(job.id).message = "書き出しました：" + destination->string();
            emit jobStateChanged(job.id);
        } catch (...) {
            noticeError_ = describeFailure(std::current_exception());
        }
    });
}

}  // namespace kotovane
