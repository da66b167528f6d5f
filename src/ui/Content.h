// The window's root view: the library sidebar with the options for new jobs, the
// detail area of the selected job (or the empty area), the drop target, and the
// deletion and rename dialogs.
//
// Main thread only; nothing throws. Content keeps no application state beyond its
// dialogs and the drop outline: it reads the model and calls its actions. The model
// must outlive it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "model/TranscribeModel.h"
#include "ui/Dialogs.h"
#include "ui/JobDetail.h"
#include "ui/LibraryList.h"
#include "ui/PlaybackControls.h"
#include "ui/ProgressViews.h"

class QMenu;
class QMimeData;

namespace kotovane::ui {

class DropOutline;

class Content final : public QWidget {
    Q_OBJECT

  public:
    Content(TranscribeModel& model, VideoSurfaceFactory surfaces, QWidget* parent = nullptr);

    // The drop rules (TranscribeModel::openDroppedURLs): refused (false) without a URL or
    // when no URL is a file URL; otherwise every file URL is queued for opening, in
    // order, also while work runs, and the drop is handled.
    bool handleDrop(const QList<QUrl>& urls);

    // Opens the deletion dialog for a job (a row's delete button).
    void confirmDeletion(const Job& job);
    // Opens the rename dialog for a display speaker, its field holding the label.
    void beginRename(std::int64_t speaker, const QString& label);
    // The context menu of a library row, with its delete entry, and "待機をやめる" for
    // what waits in the queue (a waiting file's row has only that); the caller owns it.
    QMenu* makeRowMenu(int row, QWidget* parent);
    // Whether the library list has the focus on a waiting file's row, which Delete takes
    // out of the queue (withdrawCurrentWaiting; false when it is not so).
    bool waitingFileCurrent() const;
    bool withdrawCurrentWaiting();
    // Shows or hides the sidebar (the library and the options); dragging the divider
    // to the edge hides it as well.
    void setSidebarShown(bool shown);
    bool sidebarShown() const;

    // View state.
    bool dragOver() const noexcept { return dragOver_; }
    const std::optional<Job>& recordingToDelete() const noexcept { return recordingToDelete_; }
    const std::optional<std::int64_t>& renameSpeaker() const noexcept { return renameSpeaker_; }
    const QString& newSpeakerName() const noexcept { return newSpeakerName_; }

    // Parts, for tests and automation.
    QWidget* sidebar() const noexcept { return sidebar_; }
    QLabel* heading() const noexcept { return heading_; }
    QSplitter* splitter() const noexcept { return split_; }
    QListView* libraryView() const noexcept { return library_; }
    // "ファイルはまだありません…", shown instead of the list while the library is empty.
    QLabel* emptyLibraryNotice() const noexcept { return emptyLibrary_; }
    LibraryModel* libraryModel() const noexcept { return libraryModel_; }
    QWidget* optionsArea() const noexcept { return options_; }
    // The options' scrolling frame, in a window too short for them.
    QScrollArea* optionsScroll() const noexcept { return optionsScroll_; }
    QComboBox* languagePicker() const noexcept { return language_; }
    QComboBox* enginePicker() const noexcept { return engine_; }
    QPushButton* addSpeechModelButton() const noexcept { return addSpeechModel_; }
    QLabel* engineNote() const noexcept { return engineNote_; }
    QCheckBox* speakersToggle() const noexcept { return speakers_; }
    QWidget* speakerCountRow() const noexcept { return countRow_; }
    QComboBox* speakerCountPicker() const noexcept { return count_; }
    QLabel* caption() const noexcept { return caption_; }
    QPushButton* openButton() const noexcept { return open_; }
    QWidget* emptyDetail() const noexcept { return empty_; }
    StatusLine* emptyStatus() const noexcept { return emptyStatus_; }
    QPushButton* emptyOpenButton() const noexcept { return emptyOpen_; }
    // What the detail shows for a waiting file picked in the list: its name, that it
    // waits, and "待機をやめる".
    QWidget* waitingDetail() const noexcept { return waiting_; }
    ElidedLabel* waitingTitle() const noexcept { return waitingTitle_; }
    QPushButton* waitingWithdrawButton() const noexcept { return waitingWithdraw_; }
    JobDetail* jobDetail() const noexcept { return detail_; }
    // The window's notices (refused files, each named), over the detail whatever it
    // shows; hidden while there are none. Its button dismisses them.
    QWidget* noticeBar() const noexcept { return noticeBar_; }
    QLabel* noticeText() const noexcept { return noticeText_; }
    QPushButton* noticeDismiss() const noexcept { return noticeDismiss_; }
    // "もう一度開く": the refused files again (shown while some are kept).
    QPushButton* noticeRetry() const noexcept { return noticeRetry_; }
    DeleteDialog* deleteDialog() const noexcept { return deleteDialog_; }
    RenameDialog* renameDialog() const noexcept { return renameDialog_; }

  signals:
    void sidebarShownChanged(bool shown);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QWidget* buildSidebar();
    QWidget* buildEmptyDetail();
    QWidget* buildNoticeBar();
    QWidget* buildWaitingDetail();
    // The waiting file shown in the detail, while it still waits.
    const WaitingWork* shownWaiting() const;
    void setDragOver(bool over);
    void libraryChanged();
    void selectionChanged();
    void showSelection();
    void refreshOptions();
    void refreshEnabling();
    void refreshStatus();
    void refreshNotices();

    TranscribeModel& model_;
    VideoSurfaceFactory surfaces_;

    bool dragOver_ = false;
    std::optional<Job> recordingToDelete_;
    std::optional<std::int64_t> renameSpeaker_;
    QString newSpeakerName_;
    bool syncingSelection_ = false;

    QSplitter* split_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QLabel* heading_ = nullptr;
    QListView* library_ = nullptr;
    QLabel* emptyLibrary_ = nullptr;
    LibraryModel* libraryModel_ = nullptr;
    QWidget* options_ = nullptr;
    QScrollArea* optionsScroll_ = nullptr;
    QComboBox* language_ = nullptr;
    QComboBox* engine_ = nullptr;
    QPushButton* addSpeechModel_ = nullptr;
    QLabel* engineNote_ = nullptr;
    QCheckBox* speakers_ = nullptr;
    QWidget* countRow_ = nullptr;
    QComboBox* count_ = nullptr;
    QLabel* caption_ = nullptr;
    QPushButton* open_ = nullptr;
    QWidget* noticeBar_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QPushButton* noticeDismiss_ = nullptr;
    QPushButton* noticeRetry_ = nullptr;
    QStackedWidget* detailStack_ = nullptr;
    QWidget* empty_ = nullptr;
    StatusLine* emptyStatus_ = nullptr;
    QPushButton* emptyOpen_ = nullptr;
    QWidget* waiting_ = nullptr;
    ElidedLabel* waitingTitle_ = nullptr;
    QPushButton* waitingWithdraw_ = nullptr;
    // The waiting file picked in the list; the model then selects no job.
    std::optional<Ticket> shownTicket_;
    QPointer<JobDetail> detail_;
    QPointer<DeleteDialog> deleteDialog_;
    QPointer<RenameDialog> renameDialog_;
    DropOutline* outline_ = nullptr;
};

}  // namespace kotovane::ui
