#include "ui/QtMediaPlayer.h"

#include <QAudioOutput>
#include <QPalette>
#include <QUrl>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kotovane::ui {

QtMediaPlayer::QtMediaPlayer(QObject* parent)
    : MediaPlayer(parent),
      player_(std::make_unique<QMediaPlayer>()),
      audio_(new QAudioOutput(this)) {
    player_->setAudioOutput(audio_);
    connect(player_.get(), &QMediaPlayer::positionChanged, this, [this] {
        if (seek_ && loaded()) endSeek(true);
        emit positionChanged();
    });
    connect(player_.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error == QMediaPlayer::NoError || !hasItem_) return;
        failed_ = true;
        if (seek_) endSeek(false);
        emit stateChanged();
    });
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::InvalidMedia && hasItem_) {
                    failed_ = true;
                    if (seek_) endSeek(false);
                }
                // After a source that failed, the backend reports that failure once more
                // for the next one before it loads it: a source that loads is playable.
                if (loaded()) failed_ = false;
                // A loaded source is put into the paused state (not played), so that a
                // video shows its first picture instead of black, as a paused player does.
                if (status == QMediaPlayer::LoadedMedia &&
                    player_->playbackState() == QMediaPlayer::StoppedState) {
                    player_->pause();
                }
                // A seek asked before the source was loaded lands with it; when it is
                // already there, no position report follows.
                if (seek_ && loaded() && player_->position() == seek_->target) endSeek(true);
                emit stateChanged();
            });
    connect(player_.get(), &QMediaPlayer::playbackStateChanged, this, &QtMediaPlayer::stateChanged);
    connect(player_.get(), &QMediaPlayer::durationChanged, this, &QtMediaPlayer::stateChanged);
}

QtMediaPlayer::~QtMediaPlayer() {
    seek_.reset();  // never call a completion from a destructor
    player_->disconnect(this);
    player_->setVideoOutput(nullptr);
}

void QtMediaPlayer::setSource(const std::optional<std::string>& fileURL) {
    if (seek_) endSeek(false);
    player_->stop();
    ++item_;
    hasItem_ = fileURL.has_value();
    failed_ = false;
    player_->setSource(fileURL ? QUrl(QString::fromStdString(*fileURL)) : QUrl());
    emit stateChanged();
    emit positionChanged();
}

std::optional<std::uint64_t> QtMediaPlayer::sourceId() const {
    if (!hasItem_) return std::nullopt;
    return item_;
}

void QtMediaPlayer::setPlaybackRate(double rate) {
    const double clamped = std::clamp(rate, kMinRate, kMaxRate);
    if (clamped == player_->playbackRate()) return;
    player_->setPlaybackRate(clamped);
    emit stateChanged();
}

double QtMediaPlayer::playbackRate() const {
    return player_->playbackRate();
}

void QtMediaPlayer::play() {
    player_->play();
}

void QtMediaPlayer::pause() {
    player_->pause();
}

double QtMediaPlayer::position() const {
    if (!hasItem_) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(player_->position()) / 1000.0;
}

PlaybackState QtMediaPlayer::playbackState() const {
    if (player_->playbackState() != QMediaPlayer::PlayingState) return PlaybackState::paused;
    switch (player_->mediaStatus()) {
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::EndOfMedia:
            return PlaybackState::playing;
        default:
            return PlaybackState::buffering;
    }
}

double QtMediaPlayer::duration() const {
    const qint64 duration = player_->duration();
    if (!hasItem_ || duration <= 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(duration) / 1000.0;
}

bool QtMediaPlayer::sourceFailed() const {
    return hasItem_ && failed_;
}

void QtMediaPlayer::seek(double time, SeekTolerance tolerance,
                         std::function<void(bool)> completion) {
    if (seek_) endSeek(false);
    if (!std::isfinite(time)) time = 0;
    // The backend counts milliseconds and seeks to them exactly: both tolerances land
    // on the millisecond asked for.
    (void)tolerance;
    const qint64 target = std::max<qint64>(0, std::llround(time * 1000.0));
    if (completion) {
        if (!hasItem_ || failed_) {
            player_->setPosition(target);
            completion(false);
            return;
        }
        seek_ = PendingSeek{target, std::move(completion)};
    }
    const qint64 before = player_->position();
    player_->setPosition(target);
    // A loaded source already at the target reports no position: the seek is done.
    if (seek_ && loaded() && before == target && player_->position() == target) endSeek(true);
}

QWidget* QtMediaPlayer::createVideoSurface(QWidget* parent) {
    auto* surface = new QVideoWidget(parent);
    surface->setAspectRatioMode(Qt::KeepAspectRatio);
    QPalette palette = surface->palette();
    palette.setColor(QPalette::Window, Qt::black);
    surface->setPalette(palette);
    surface->setAutoFillBackground(true);
    surface_ = surface;
    player_->setVideoOutput(surface);
    connect(surface, &QObject::destroyed, this, [this](QObject* gone) {
        if (gone != surface_) return;  // a newer surface took over
        surface_ = nullptr;
        player_->setVideoOutput(static_cast<QObject*>(nullptr));
    });
    return surface;
}

bool QtMediaPlayer::loaded() const {
    switch (player_->mediaStatus()) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::EndOfMedia:
            return true;
        default:
            return false;
    }
}

void QtMediaPlayer::endSeek(bool finished) {
    if (!seek_) return;
    auto completion = std::move(seek_->completion);
    seek_.reset();
    if (completion) completion(finished);
}

}  // namespace kotovane::ui
