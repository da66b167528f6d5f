// The corrections of each job kept for undo and redo while the window lives.
#pragma once

#include <map>
#include <vector>

#include "core/Uuid.h"
#include "transcript/TranscriptEdit.h"

namespace kotovane {

// Per job: the corrections applied (the last at the back) and those undone since. It
// holds the edits only; applying them is the caller's. Threads: one owner thread (the
// window's model); no lock.
class EditHistory {
  public:
    // A new correction of the job was applied: it can be undone, and what was undone
    // before can no longer be redone.
    void record(const Uuid& job, TranscriptEdit::WordsEdit edit);
    // The correction undo (or redo) would revert (or apply again); null when none.
    const TranscriptEdit::WordsEdit* toUndo(const Uuid& job) const noexcept;
    const TranscriptEdit::WordsEdit* toRedo(const Uuid& job) const noexcept;
    // toUndo() was reverted (undo) or toRedo() applied again (redo): it moves to the
    // other list. Nothing when there is none.
    void replayed(const Uuid& job, bool undo);
    // Drops the job's corrections (its words changed otherwise: a run, a deletion);
    // whether there were any.
    bool forget(const Uuid& job);

  private:
    struct Lists {
        std::vector<TranscriptEdit::WordsEdit> done;
        std::vector<TranscriptEdit::WordsEdit> undone;
    };
    std::map<Uuid, Lists> jobs_;
};

}  // namespace kotovane
