// The undo and redo lists of the corrections, per job.
#include <gtest/gtest.h>

#include "transcript/EditHistory.h"

namespace kotovane {
namespace {

// A correction of the word at index into text.
TranscriptEdit::WordsEdit correction(std::size_t index, const char* text) {
    return {index, {{1, 2, "誤り。"}}, {{1, 2, text}}};
}

std::optional<std::string> textOf(const TranscriptEdit::WordsEdit* edit) {
    if (edit == nullptr) return std::nullopt;
    return edit->after.front().text;
}

TEST(EditHistory, UndoAndRedoReplayTheCorrectionsInTurnAndANewOneEndsTheRedo) {
    EditHistory history;
    const Uuid job = Uuid::random(), other = Uuid::random();
    EXPECT_EQ(history.toUndo(job), nullptr);
    history.record(job, correction(0, "一"));
    history.record(job, correction(1, "二"));
    history.record(other, correction(0, "別"));

    EXPECT_EQ(textOf(history.toUndo(job)), "二");
    EXPECT_EQ(history.toRedo(job), nullptr);
    history.replayed(job, true);
    EXPECT_EQ(textOf(history.toUndo(job)), "一");
    EXPECT_EQ(textOf(history.toRedo(job)), "二");
    history.replayed(job, true);
    EXPECT_EQ(history.toUndo(job), nullptr);
    EXPECT_EQ(textOf(history.toRedo(job)), "一");  // the first undone is redone last
    history.replayed(job, true);                   // nothing left to undo: nothing moves
    EXPECT_EQ(textOf(history.toRedo(job)), "一");
    history.replayed(job, false);
    EXPECT_EQ(textOf(history.toUndo(job)), "一");
    EXPECT_EQ(textOf(history.toRedo(job)), "二");

    // A new correction: what was undone can no longer be redone.
    history.record(job, correction(2, "三"));
    EXPECT_EQ(history.toRedo(job), nullptr);
    EXPECT_EQ(textOf(history.toUndo(job)), "三");
    // Each job keeps its own.
    EXPECT_EQ(textOf(history.toUndo(other)), "別");

    EXPECT_TRUE(history.forget(job));
    EXPECT_FALSE(history.forget(job));
    EXPECT_EQ(history.toUndo(job), nullptr);
    EXPECT_EQ(textOf(history.toUndo(other)), "別");
}

}  // namespace
}  // namespace kotovane
