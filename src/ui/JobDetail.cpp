#include "ui/JobDetail.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "jobs/ProgressText.h"
#include "ui/Style.h"

namespace kotovane::ui {

namespace {
constexpr int kBarScale = 10000;

// The bar's value and total in a common integer scale, for `done` source seconds.
std::pair<int, int> barValue(const Job& job, double done) {
    // A length that is zero, negative or not finite gives an empty bar. The total is then 1,
    // because QProgressBar takes a range of 0 to 0 as a busy indicator. Otherwise 90 s of 360 s
    // gives 0.25, hence {2500, 10000}, and 400 s of 360 s is clamped to a full bar.
    if (!(std::isfinite(job.length) && job.length > 0)) return {0, 1};
    const double fraction = std::clamp(done / job.length, 0.0, 1.0);
    return {static_cast<int>(std::round(fraction * kBarScale)), kBarScale};
}
}  // namespace

JobDetail::JobDetail(TranscribeModel& model, const Job& job, const VideoSurfaceFactory& surfaces,
                     TranscriptPane::RenameCallback rename, QWidget* parent)
    : QWidget(parent), model_(model), job_(job) {
    auto* layout = new QVBoxLayout(this);
    // Tight enough to fit a short window (1366 × 768 at twice the scale).
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    // Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    title_ = new ElidedLabel(this);
    QFont titleFont = roleFont(FontRole::title2);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    savedTime_ = plainLabel({}, this);
    savedTime_->setFont(monospacedDigits(roleFont(FontRole::caption)));
    setTextColor(savedTime_, secondaryColor(this));
    runClock_ = plainLabel({}, this);
    runClock_->setFont(monospacedDigits(roleFont(FontRole::caption)));
    setTextColor(runClock_, secondaryColor(this));
    titles->addWidget(title_);
    titles->addWidget(savedTime_);
    titles->addWidget(runClock_);
    header->addLayout(titles, 1);
    stop_ = new QPushButton(QStringLiteral("中断"), this);
    resume_ = new QPushButton(QStringLiteral("続きから再開"), this);
    resume_->setDefault(true);  // the prominent style
    export_ = new QPushButton(QStringLiteral("書き出し"), this);
    auto* menu = new QMenu(export_);
    for (const ExportForm& form : kExportForms) {
        QAction* action = menu->addAction(QString::fromUtf8(form.label));
        connect(action, &QAction::triggered, &model_,
                [this, kind = form.kind] { model_.exportTranscript(kind); });
    }
    export_->setMenu(menu);
    header->addWidget(stop_);
    header->addWidget(resume_);
    header->addWidget(export_);
    layout->addLayout(header);

    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("文字起こしの保存済み進捗"));
    progress_->setMaximumHeight(10);
    layout->addWidget(progress_);

    phase_ = new SpeakerProgressView(this);
    status_ = new StatusLine(true, this);
    layout->addWidget(phase_);
    layout->addWidget(status_);

    playback_ = new PlaybackControls(model.player(), job, surfaces, this);
    pane_ = new TranscriptPane(model, job, std::move(rename), this);
    // With a video preview, the preview and the rows share the height the window grows by.
    const bool video = playback_->videoPreview() != nullptr;
    // Without a preview, the stretch of 0 leaves the spare height to the transcript pane.
    layout->addWidget(playback_, video ? 2 : 0);
    layout->addWidget(pane_, 3);

    connect(stop_, &QPushButton::clicked, &model_, &TranscribeModel::cancelWork);
    connect(resume_, &QPushButton::clicked, &model_, &TranscribeModel::resumeSelected);
    menu->addSeparator();
    // Comes after the pane is built, which supplies the action; the window's edit menu shows the
    // same QAction.
    menu->addAction(pane_->copyAllAction());
    // The braced list needs one common pointer type, so a signal with other parameters has to be
    // connected on its own.
    for (auto signal : {&TranscribeModel::busyChanged, &TranscribeModel::linesChanged,
                        &TranscribeModel::progressChanged, &TranscribeModel::speakerPhaseChanged,
                        &TranscribeModel::messageChanged, &TranscribeModel::errorChanged,
                        &TranscribeModel::queueChanged}) {
        connect(&model_, signal, this, &JobDetail::refresh);
    }
    // Elapsed time moves on its own; the timer runs only while this job is transcribed.
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, &JobDetail::showProgress);
    // job_ already equals job here, so setJob() finds no label change and leaves the newly built
    // pane alone.
    setJob(job);
}

void JobDetail::setJob(const Job& job) {
    // Compared before job_ is overwritten, or no difference would be found. The pane gets the job
    // only when names or wantsSpeakers differ, the playback controls each time.
    const bool labelsChanged = job.names != job_.names || job.wantsSpeakers != job_.wantsSpeakers;
    job_ = job;
    title_->setFullText(sourceFileName(job.source));
    savedTime_->setText(qs(savedTimeText(job)));
    showProgress();
    playback_->setJob(job);
    if (labelsChanged) pane_->setJob(job);
    refresh();
}

// Does nothing while the button is disabled or hidden. Making the first entry active lets the
// arrow keys and Enter work at once.
void JobDetail::popUpExportMenu() {
    if (!export_->isEnabled() || !export_->isVisible()) return;
    QMenu* menu = export_->menu();
    menu->popup(export_->mapToGlobal(QPoint(0, export_->height())));
    if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().front());
}

// With no job running the optional is empty and equals no id, so the result is false.
bool JobDetail::running() const {
    return model_.runningID() == job_.id;
}

void JobDetail::showProgress() {
    const bool runs = running();
    double done = job_.checkpoint;
    if (runs && model_.runProgress()) done = std::max(done, model_.runProgress()->recognized);
    const auto [value, total] = barValue(job_, done);
    // While the engine's model downloads, the bar shows the download; once it is down,
    // the recognition again (what the text beside it says), also while the engine loads.
    const std::optional<double> preparation =
        runs && model_.runProgress() ? model_.runProgress()->preparation : std::nullopt;
    if (preparation && *preparation < 1) {
        constexpr int kDownloadScale = 1000;
        progress_->setRange(0, kDownloadScale);
        progress_->setValue(static_cast<int>(std::clamp(*preparation, 0.0, 1.0) * kDownloadScale));
        progress_->setAccessibleName(QStringLiteral("モデルのダウンロードの進捗"));
    } else {
        progress_->setRange(0, total);
        progress_->setValue(value);
        progress_->setAccessibleName(runs ? QStringLiteral("文字起こしの進捗")
                                          : QStringLiteral("文字起こしの保存済み進捗"));
    }
    const auto clock = runs ? model_.runClock() : std::nullopt;
    runClock_->setVisible(clock.has_value());
    if (clock) {
        std::string text = std::to_string(wholePercent(done, job_.length)) + "% 処理中  ";
        text += runClockText(clock->elapsed, job_.isFinished() ? std::nullopt : clock->remaining);
        runClock_->setText(qs(text));
    }
    if (runs && !clockTimer_.isActive()) clockTimer_.start();
    if (!runs && clockTimer_.isActive()) clockTimer_.stop();
}

void JobDetail::refresh() {
    // Stopping belongs to the job that runs; another job can be queued meanwhile.
    stop_->setVisible(running());
    resume_->setVisible(canResume(job_, model_.jobBusy(job_.id)));
    export_->setEnabled(!model_.lines().empty());
    const auto& phase = model_.speakerPhase();
    phase_->setVisible(phase.has_value());
    status_->setVisible(!phase.has_value());
    if (phase) phase_->setPhase(*phase);
    // What waits is news of the work, shown with the job that runs or waits; a finished
    // job with no news of its own in this session says that it is finished.
    std::string message = model_.message();
    if (message.empty() && job_.isFinished()) message = savedProgressText(job_);
    if (model_.jobBusy(job_.id)) message += model_.queueText();
    status_->setStatus(message, model_.error());
    showProgress();
}

}  // namespace kotovane::ui
