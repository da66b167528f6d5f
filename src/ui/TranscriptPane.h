// The transcript pane: search field, follow checkbox, "再生位置へ", and the rows of the
// selected job, highlighting the row being spoken and keeping it centred while the user
// lets it.
//
// Main thread only; nothing throws. The pane reads the model's lines(), search(),
// busy() and player(); it writes only the model's search and drives the player (seek,
// play). A pane belongs to one job: the window makes a new one when another job is
// selected, so the follow switch, the active row and the index start afresh.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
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

    QLineEdit* searchField() const noexcept { return search_; }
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
    // The active row is the list's one selected item, for assistive technology; the
    // delegate draws the active look itself and the user cannot select.
    void markActiveSelected();

    TranscribeModel& model_;
    RenameCallback rename_;
    RowPresentation presentation_;
    TranscriptPlaybackIndex index_;
    bool followsPlayback_ = true;
    bool scrollingByPane_ = false;

    QLineEdit* search_ = nullptr;
    QCheckBox* follow_ = nullptr;
    QPushButton* jump_ = nullptr;
    QListView* list_ = nullptr;
    TranscriptRowsModel* rows_ = nullptr;
    TranscriptRowDelegate* delegate_ = nullptr;
};

}  // namespace kotovane::ui
