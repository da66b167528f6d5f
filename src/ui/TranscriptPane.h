// The transcript pane: search field with its count of matching rows, follow checkbox,
// "再生位置へ", and the rows of the selected job, highlighting the row being spoken and
// keeping it centred while the user lets it. The user selects rows to copy them, edits a
// row's text in place (double-click, Enter or F2) and gives a row another speaker from
// its context menu; the edit actions (undo, redo, copy, copy all) are QActions for the
// window's menus too.
//
// Main thread only; nothing throws. The pane reads the model's lines(), search(),
// busy() and player(); it writes the model's search, calls its corrections and drives
// the player (seek, play). The row being spoken is the list's current item (for
// assistive technology); the selection is the user's. A pane belongs to one job: the window makes a
// new one when another job is selected, so the follow switch, the active row and the index start
// afresh.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "model/TranscribeModel.h"
#include "transcript/PlaybackIndex.h"
#include "ui/TranscriptRows.h"

namespace kotovane::ui {

class TranscriptPane final : public QWidget {
    Q_OBJECT

  public:
    // Opens the rename dialog for a display speaker with its label as shown.
    using RenameCallback = std::function<void(std::int64_t speaker, const QString& label)>;

    // model must outlive the pane.
    TranscriptPane(TranscribeModel& model, const Job& job, RenameCallback rename,
                   QWidget* parent = nullptr);

    // The job's content changed (same id): speaker labels follow it.
    void setJob(const Job& job);

    void refreshActive();
    void scrollToActive(std::optional<std::int64_t> id);
    void playFromLine(const TranscriptLine& line);

    const std::optional<std::int64_t>& activeID() const noexcept { return presentation_.activeID; }
    bool followsPlayback() const noexcept { return followsPlayback_; }
    void setFollowsPlayback(bool follows);
    const TranscriptPlaybackIndex& index() const noexcept { return index_; }
    const Job& job() const noexcept { return presentation_.job; }

    // Searches the rows' texts and speaker labels; Enter and Shift+Enter in it select the
    // next and the previous match (stepMatch), scrolled into view; Down goes on to the rows
    // (Ctrl+F, then Down, reaches them from anywhere).
    QLineEdit* searchField() const noexcept { return search_; }
    // Selects the matching row after (forward) or before the selected one, from the first
    // or the last when none is selected, around at the ends, and scrolls it into view.
    // Nothing without a search.
    void stepMatch(bool forward);
    // Find and replace: the text a match becomes; 置換 replaces the current match (the
    // first press, with none current, steps to one) and goes on to the next; すべて置換
    // replaces every match, the rows' texts as one correction and the speakers' names.
    QLineEdit* replaceField() const noexcept { return replace_; }
    QPushButton* replaceButton() const noexcept { return replaceOne_; }
    QPushButton* replaceAllButton() const noexcept { return replaceAll_; }
    void replaceCurrent();
    void replaceAll();
    // 強調表示: a search marks the matches in every row instead of hiding the others.
    QCheckBox* highlightCheckBox() const noexcept { return highlight_; }
    // The match that stepping or replacing reached, counted over all matches from 0.
    std::optional<std::size_t> currentMatch() const;
    // "N 行（M 件）" while searching (the rows that hold the query, and its occurrences in
    // them), "k / M" once a match is current; empty otherwise.
    QLabel* matchCount() const noexcept { return count_; }
    // Says "まだ文字起こしされた部分はありません" or "一致する行はありません" in place of
    // the rows; hidden while there are rows to show.
    QLabel* emptyNotice() const noexcept { return empty_; }
    QAction* undoAction() const noexcept { return undo_; }
    QAction* redoAction() const noexcept { return redo_; }
    QAction* copyAction() const noexcept { return copy_; }
    QAction* copyAllAction() const noexcept { return copyAll_; }
    // The rows as subtitles, on the current row (the edited one while an editor is open,
    // whose text is saved first): Ctrl+Return in the editor cuts the row at the caret;
    // 次の行と結合 (Ctrl+J); 行を挿入 (Ctrl+Shift+Return: a row after it for missed speech,
    // its editor open); Alt+← and Alt+→ move its start, Alt+Shift+← and → its end, by
    // kRetimeStep; 時刻を調整… (Ctrl+T) asks for both.
    static constexpr double kRetimeStep = 0.1;
    QAction* mergeAction() const noexcept { return merge_; }
    QAction* insertAction() const noexcept { return insert_; }
    QAction* retimeAction() const noexcept { return retime_; }
    QList<QAction*> nudgeActions() const noexcept { return nudges_; }  // start −, +, end −, +
    // Every action of the edit menu, in its order.
    QList<QAction*> editActions() const;
    // Opens the dialog of 時刻を調整… for a row (list position); its fields are startField
    // and endField of the returned dialog, which is modal and deletes itself on closing.
    QDialog* askRowTimes(int row);
    // The TXT lines of the selected rows (in list order), or of all rows.
    QString selectedRowsText() const;
    QString allRowsText() const;
    // Opens the editor of the row at a list position, holding the row's text with the
    // caret at its end, or at the point `at` of the list's viewport when it lies on the
    // text; unless the job runs (then says so).
    void editRow(int row, std::optional<QPoint> at = std::nullopt);
    // The context menu of the row at a list position: correct its text, copy, copy all
    // and, when the job wants speakers, "話者を変更" with one entry per speaker.
    std::unique_ptr<QMenu> rowMenu(int row);
    QCheckBox* followCheckBox() const noexcept { return follow_; }
    QPushButton* jumpButton() const noexcept { return jump_; }
    QListView* list() const noexcept { return list_; }
    TranscriptRowsModel* rows() const noexcept { return rows_; }
    TranscriptRowDelegate* delegate() const noexcept { return delegate_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void linesChanged();
    void searchChanged();
    void setActiveID(std::optional<std::int64_t> id);
    void jumpToActive();
    void userScrolled();
    void updateRow(std::optional<std::int64_t> id);
    // The active row is the list's current item, for assistive technology; the delegate
    // draws the active look itself.
    void markActiveCurrent();
    void updateStates();
    void showContextMenu(const QPoint& at);
    // Runs fn on the current row's id once an open editor's text is saved (at once when
    // none is open).
    void onCurrentRow(std::function<void(std::int64_t id)> fn);
    void nudge(bool end, double by);
    // The list position of the row holding a match, and the match's place among the row's.
    int rowOfMatch(std::size_t match, std::size_t* within = nullptr) const;
    void selectMatch(std::size_t match);
    // Gives the speaker's label, with the query replaced, as the speaker's name.
    void renameMatching(std::int64_t speaker, const QString& query, const QString& replacement);
    QString rowsText(const std::vector<TranscriptLine>& lines) const;

    TranscribeModel& model_;
    RenameCallback rename_;
    RowPresentation presentation_;
    TranscriptPlaybackIndex index_;
    bool followsPlayback_ = true;
    bool scrollingByPane_ = false;
    QPoint doubleClickedAt_;  // where the last double-click on the rows was

    QLineEdit* search_ = nullptr;
    QWidget* replaceRow_ = nullptr;
    QLineEdit* replace_ = nullptr;
    QPushButton* replaceOne_ = nullptr;
    QPushButton* replaceAll_ = nullptr;
    QCheckBox* highlight_ = nullptr;
    std::optional<std::size_t> matchIndex_;
    QLabel* count_ = nullptr;
    QLabel* empty_ = nullptr;
    QAction* undo_ = nullptr;
    QAction* redo_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* copyAll_ = nullptr;
    QAction* merge_ = nullptr;
    QAction* insert_ = nullptr;
    QAction* retime_ = nullptr;
    QList<QAction*> nudges_;
    QCheckBox* follow_ = nullptr;
    QPushButton* jump_ = nullptr;
    QListView* list_ = nullptr;
    TranscriptRowsModel* rows_ = nullptr;
    TranscriptRowDelegate* delegate_ = nullptr;
};

}  // namespace kotovane::ui
