/*
 * Shows one job's playback: an optional video preview, and below it either the play button, clock
 * and slider or a notice that the source can't be played. The player's signals lead to
 * syncFromPlayer, which copies position and state into members that render draws. User input goes
 * the other way, to the player. While the slider is dragged, scrubbing_ lets the slider own time_,
 * and the player is told the new time when the drag ends.
 */
#include "ui/PlaybackControls.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "transcript/Clock.h"
#include "transcript/SupportedFormats.h"
#include "ui/Style.h"

namespace kotovane::ui {

namespace {
constexpr int kPreviewMinHeight = 40;
// In seconds: with a 60-second source, playing from 59.95 or later starts again at 0.
constexpr double kRewindMargin = 0.05;

// The slider counts milliseconds.
int sliderUnits(double seconds) {
    // 12.5 seconds become 12500 units. The cap at the largest int comes before the cast, because
    // converting a double out of range is undefined; a length that is not finite gives 0.
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<int>(std::min(seconds * 1000.0, 2147483647.0));
}
}  // namespace

bool isPlaybackKeyWhileTyping(QKeyCombination key) {
    for (const QKeyCombination each :
         {kPlayPauseWhileTyping, kBackWhileTyping, kForwardWhileTyping, kSlowerKey, kFasterKey}) {
        if (key == each) return true;
    }
    return false;
}

bool showsVideoPreview(const std::string& sourceURL) {
    const QUrl url(qs(sourceURL));
    if (!url.isLocalFile()) return false;
    const QString name = url.fileName();
    // The last dot counts and case does not: "talk.final.MP4" is looked up as "mp4". A name
    // without a dot shows no preview.
    const int dot = name.lastIndexOf('.');
    if (dot < 0) return false;
    const std::string extension = name.mid(dot + 1).toLower().toStdString();
    return isVideoFormat(supportedFormatIndex(extension));
}

PlaybackControls::PlaybackControls(MediaPlayer& player, const Job& job,
                                   const VideoSurfaceFactory& surfaces, QWidget* parent)
    : QWidget(parent), player_(player), job_(job) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // There may be no factory, and the factory may return null; the controls then work without a
    // preview.
    if (showsVideoPreview(job.source) && surfaces) {
        preview_ = surfaces(this);
        if (preview_) {
            // It takes the height the window gives the controls beyond their row.
            preview_->setMinimumHeight(kPreviewMinHeight);
            preview_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            preview_->setAccessibleName(QStringLiteral("動画プレビュー"));
            layout->addWidget(preview_, 1);
        }
    }

    const QFont caption = roleFont(FontRole::caption);

    notice_ = new QWidget(this);
    auto* noticeLayout = new QHBoxLayout(notice_);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(notice_);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(14, 14));
    noticeText_ = plainLabel(
        QStringLiteral("元ファイルを再生できません。移動や削除をしていないか確認してください。"),
        notice_);
    noticeText_->setFont(caption);
    noticeText_->setWordWrap(true);
    setTextColor(noticeText_, secondaryColor(this));
    noticeLayout->addWidget(icon);
    noticeLayout->addWidget(noticeText_, 1);
    layout->addWidget(notice_);

    row_ = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    playButton_ = new QToolButton(row_);
    playButton_->setAutoRaise(true);
    playButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    clock_ = plainLabel({}, row_);
    clock_->setFont(monospacedDigits(caption));
    slider_ = new QSlider(Qt::Horizontal, row_);
    slider_->setAccessibleName(QStringLiteral("再生位置"));
    total_ = plainLabel({}, row_);
    total_->setFont(monospacedDigits(caption));
    setTextColor(total_, secondaryColor(this));
    rowLayout->addWidget(playButton_);
    rowLayout->addWidget(clock_);
    rowLayout->addWidget(slider_, 1);
    rowLayout->addWidget(total_);
    layout->addWidget(row_);

    connect(playButton_, &QToolButton::clicked, this, &PlaybackControls::togglePlay);
    // A drag sets scrubbing_ on press, changes time_ on each move and seeks once on release.
    connect(slider_, &QSlider::sliderPressed, this, [this] { scrubbingChanged(true); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { scrubbingChanged(false); });
    connect(slider_, &QSlider::sliderMoved, this, &PlaybackControls::setTimeFromSlider);
    // A click on the groove or a key moves the slider without a drag: one edit that
    // starts and ends at once.
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove || slider_->isSliderDown()) return;
        // At this signal sliderPosition already holds the new place while value() is still the old
        // one. time_ must be set before scrubbingChanged(false), which seeks to it.
        setTimeFromSlider(slider_->sliderPosition());
        scrubbingChanged(true);
        scrubbingChanged(false);
    });

    connect(&player_, &MediaPlayer::positionChanged, this, &PlaybackControls::syncFromPlayer);
    connect(&player_, &MediaPlayer::stateChanged, this, &PlaybackControls::syncFromPlayer);

    // Comes last because it fills and draws the widgets made above.
    setJob(job);
}

void PlaybackControls::setJob(const Job& job) {
    job_ = job;
    // The range has to be set before render, since the slider clamps its value to the range it
    // has.
    slider_->setRange(0, sliderUnits(job_.length));
    total_->setText(qs(clockString(job_.length)));
    render();
}

void PlaybackControls::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor draws without asking the player, so its actual state is picked up here.
    syncFromPlayer();
}

void PlaybackControls::syncFromPlayer() {
    if (!scrubbing_) {
        const double now = player_.position();
        // A position that is not finite leaves the last time on show.
        if (std::isfinite(now)) time_ = std::clamp(now, 0.0, std::max(0.0, job_.length));
    }
    // Whatever is not paused counts as playing, so the button offers a pause then.
    playing_ = player_.playbackState() != PlaybackState::paused;
    failed_ = player_.sourceId().has_value() && player_.sourceFailed();
    render();
}

void PlaybackControls::togglePlay() {
    if (player_.playbackState() != PlaybackState::paused) {
        player_.pause();
        const double at = player_.position();
        if (pauseRewind_ > 0 && std::isfinite(at)) {
            // Pausing at 1.5 with a rewind of 2 goes to 0, not below it.
            player_.seek(std::max(0.0, at - pauseRewind_), SeekTolerance::exact);
        }
    } else {
        if (player_.sourceId()) {
            const double duration = player_.duration();
            if (std::isfinite(duration) && player_.position() >= duration - kRewindMargin) {
                player_.seek(0, SeekTolerance::standard);
            }
        }
        player_.play();
    }
    syncFromPlayer();
}

void PlaybackControls::scrubbingChanged(bool editing) {
    scrubbing_ = editing;
    // The drag has ended by now, so position changes from this seek move time_ again.
    if (!editing) player_.seek(time_, SeekTolerance::exact);
}

void PlaybackControls::setTimeFromSlider(int value) {
    time_ = std::clamp(value / 1000.0, 0.0, std::max(0.0, job_.length));
    // Written directly, because a drag does not call render and the clock would otherwise stand
    // still.
    clock_->setText(qs(clockString(time_)));
}

void PlaybackControls::render() {
    notice_->setVisible(failed_);
    row_->setVisible(!failed_);
    playButton_->setIcon(
        style()->standardIcon(playing_ ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    const QString title = playing_ ? QStringLiteral("一時停止") : QStringLiteral("再生");
    playButton_->setAccessibleName(title);
    playButton_->setToolTip(title);
    clock_->setText(qs(clockString(time_)));
    // During a drag the handle belongs to the user. Otherwise it follows time_ with its signals
    // blocked, so that this update is not announced as a change.
    if (!scrubbing_) {
        const QSignalBlocker blocker(slider_);
        slider_->setValue(sliderUnits(time_));
    }
}

}  // namespace kotovane::ui
