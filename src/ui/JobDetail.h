// The detail area of the selected job: header (title, saved-time line, stop or resume
// button, export menu), progress bar (what is recognised while the job runs, what is saved
// otherwise), run clock, speaker phase or status line, playback
// controls and transcript pane.
//
// Main thread only; nothing throws. A JobDetail belongs to one job id: the window makes
// a new one when another job is selected, which gives the playback controls and the
// transcript pane fresh state; content changes of the same job arrive through setJob.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include "model/TranscribeModel.h"
#include "ui/PlaybackControls.h"
#include "ui/ProgressViews.h"
#include "ui/Style.h"
#include "ui/TranscriptPane.h"

namespace kotovane::ui {

// The forms offered for export, in menu order, with the menu entry of each.
struct ExportForm {
    ExportKind kind;
    const char* label;
};
inline constexpr ExportForm kExportForms[] = {
    {ExportKind::txt, "時刻付きテキスト（TXT）"},
    {ExportKind::srt, "字幕（SRT）"},
    {ExportKind::vtt, "字幕（WebVTT）"},
    {ExportKind::json, "単語と時刻（JSON）"},
};

class JobDetail final : public QWidget {
    Q_OBJECT

  public:
    // model must outlive the detail.
    JobDetail(TranscribeModel& model, const Job& job, const VideoSurfaceFactory& surfaces,
              TranscriptPane::RenameCallback rename, QWidget* parent = nullptr);

    const Uuid& jobID() const noexcept { return job_.id; }
    void setJob(const Job& job);

    ElidedLabel* title() const noexcept { return title_; }
    QLabel* savedTime() const noexcept { return savedTime_; }
    // "42% 処理中  経過 00:01:05  残り約 00:03:10" while this job is transcribed; hidden otherwise.
    QLabel* runClock() const noexcept { return runClock_; }
    QPushButton* stopButton() const noexcept { return stop_; }
    QPushButton* resumeButton() const noexcept { return resume_; }
    QPushButton* exportButton() const noexcept { return export_; }
    // Opens the export button's menu under it, for the keyboard.
    void popUpExportMenu();
    QProgressBar* progressBar() const noexcept { return progress_; }
    SpeakerProgressView* speakerProgress() const noexcept { return phase_; }
    StatusLine* statusLine() const noexcept { return status_; }
    PlaybackControls* playback() const noexcept { return playback_; }
    TranscriptPane* pane() const noexcept { return pane_; }

  private:
    void refresh();
    // The bar (recognised so far while this job runs, else saved) and the run clock.
    void showProgress();
    bool running() const;

    TranscribeModel& model_;
    Job job_;
    ElidedLabel* title_ = nullptr;
    QLabel* savedTime_ = nullptr;
    QLabel* runClock_ = nullptr;
    QTimer clockTimer_;
    QPushButton* stop_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* export_ = nullptr;
    QProgressBar* progress_ = nullptr;
    SpeakerProgressView* phase_ = nullptr;
    StatusLine* status_ = nullptr;
    PlaybackControls* playback_ = nullptr;
    TranscriptPane* pane_ = nullptr;
};

}  // namespace kotovane::ui
