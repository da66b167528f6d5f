#include "ui/QtMediaPlayer.h"

#include <QAudioOutput>
#include <QPalette>
#include <QUrl>
#include <QVideoWidget>

#include <cmath>
#include <limits>

namespace kotovane::ui {

namespace {
constexpr int kSeekSampleMs = 30;
constexpr qint64 kSettledWithinMs = 40;
constexpr int kStableSamples = 2;
constexpr int kMaxSamples = 3000 / kSeekSampleMs;
}  // namespace

QtMediaPlayer::QtMediaPlayer(QObject* parent)
    : QObject(parent), player_(std::make_unique<QMediaPlayer>()), audio_(new QAudioOutput(this)) {
    player_->setAudioOutput(audio_);
    seekTimer_.setInterval(kSeekSampleMs);
    connect(&seekTimer_, &QTimer::timeout, this, &QtMediaPlayer::checkSeek);
    connect(player_.get(), &QMediaPlayer::errorOccurred, this, [this] {
        if (seek_) endSeek(false);
    });
    // A loaded item is put into the paused state (not played), so that a video shows
    // its first picture instead of black, as a paused player does.
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::LoadedMedia &&
                    player_->playbackState() == QMediaPlayer::StoppedState) {
                    player_->pause();
                }
            });
}

QtMediaPlayer::~QtMediaPlayer() {
    seekTimer_.stop();
    seek_.reset();  // never call a completion from a destructor
    player_->setVideoOutput(nullptr);
}

void QtMediaPlayer::replaceCurrentItem(const std::optional<std::string>& fileURL) {
    if (seek_) endSeek(false);
    player_->stop();
    ++item_;
    hasItem_ = fileURL.has_value();
    player_->setSource(fileURL ? QUrl(QString::fromStdString(*fileURL)) : QUrl());
}

std::optional<std::uint64_t> QtMediaPlayer::currentItem() const {
    if (!hasItem_) return std::nullopt;
    return item_;
}

void QtMediaPlayer::play() {
    player_->play();
}

void QtMediaPlayer::pause() {
    player_->pause();
}

double QtMediaPlayer::currentTime() const {
    if (!hasItem_) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(player_->position()) / 1000.0;
}

TimeControlStatus QtMediaPlayer::timeControlStatus() const {
    if (player_->playbackState() != QMediaPlayer::PlayingState) return TimeControlStatus::paused;
    switch (player_->mediaStatus()) {
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::EndOfMedia:
            return TimeControlStatus::playing;
        default:
            return TimeControlStatus::waitingToPlay;
    }
}

double QtMediaPlayer::itemDuration() const {
    const qint64 duration = player_->duration();
    if (!hasItem_ || duration <= 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(duration) / 1000.0;
}

bool QtMediaPlayer::itemFailed() const {
    return hasItem_ && (player_->error() != QMediaPlayer::NoError ||
                        player_->mediaStatus() == QMediaPlayer::InvalidMedia);
}

void QtMediaPlayer::seek(double time, SeekTolerance tolerance,
                         std::function<void(bool)> completion) {
    if (seek_) endSeek(false);
    if (!std::isfinite(time)) time = 0;
    // Exact seeks land on the 1/600 s grid first; the backend itself counts milliseconds.
    if (tolerance == SeekTolerance::exact) time = std::round(time * 600.0) / 600.0;
    const qint64 target = std::max<qint64>(0, std::llround(time * 1000.0));
    player_->setPosition(target);
    if (!completion) return;
    if (!hasItem_) {
        completion(false);
        return;
    }
    seek_ = PendingSeek{target, std::move(completion)};
    seekTimer_.start();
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

void QtMediaPlayer::checkSeek() {
    if (!seek_) {
        seekTimer_.stop();
        return;
    }
    if (itemFailed()) {
        endSeek(false);
        return;
    }
    PendingSeek& pending = *seek_;
    ++pending.samples;
    const qint64 position = player_->position();
    if (loaded()) {
        if (std::llabs(position - pending.target) <= kSettledWithinMs) {
            endSeek(true);
            return;
        }
        pending.stableSamples = position == pending.lastPosition ? pending.stableSamples + 1 : 0;
        if (pending.stableSamples >= kStableSamples) {
            endSeek(true);
            return;
        }
    }
    pending.lastPosition = position;
    if (pending.samples >= kMaxSamples) endSeek(true);
}

void QtMediaPlayer::endSeek(bool finished) {
    seekTimer_.stop();
    if (!seek_) return;
    auto completion = std::move(seek_->completion);
    seek_.reset();
    if (completion) completion(finished);
}

}  // namespace kotovane::ui
