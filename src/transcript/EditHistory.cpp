/*
 * Keeps two stacks of edits per job: record pushes onto done, and replayed moves the top edit
 * between done and undone. Callers peek with toUndo or toRedo, apply the edit, then call replayed.
 * With done A, B, an undo leaves A and B apart; recording C then gives done A, C and drops B.
 */
#include "transcript/EditHistory.h"

#include <utility>

namespace kotovane {

void EditHistory::record(const Uuid& job, TranscriptEdit::WordsEdit edit) {
    Lists& lists = jobs_[job];
    lists.done.push_back(std::move(edit));
    lists.undone.clear();
}

// The pointer refers into the job's list, so record, replayed or forget on that job can invalidate
// it.
const TranscriptEdit::WordsEdit* EditHistory::toUndo(const Uuid& job) const noexcept {
    const auto it = jobs_.find(job);
    return it == jobs_.end() || it->second.done.empty() ? nullptr : &it->second.done.back();
}

const TranscriptEdit::WordsEdit* EditHistory::toRedo(const Uuid& job) const noexcept {
    const auto it = jobs_.find(job);
    return it == jobs_.end() || it->second.undone.empty() ? nullptr : &it->second.undone.back();
}

void EditHistory::replayed(const Uuid& job, bool undo) {
    const auto it = jobs_.find(job);
    if (it == jobs_.end()) return;
    auto& from = undo ? it->second.done : it->second.undone;
    auto& to = undo ? it->second.undone : it->second.done;
    if (from.empty()) return;
    to.push_back(std::move(from.back()));
    from.pop_back();
}

bool EditHistory::forget(const Uuid& job) {
    const auto it = jobs_.find(job);
    if (it == jobs_.end()) return false;
    const bool had = !it->second.done.empty() || !it->second.undone.empty();
    jobs_.erase(it);
    return had;
}

}  // namespace kotovane
