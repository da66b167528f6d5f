#include "ui/QtMediaPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QIODevice>
#include <QPalette>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "audio/StretchedStream.h"

namespace kotovane::ui {

QtMediaPlayer::QtMediaPlayer(QObject* parent)
    : MediaPlayer(parent),
      player_(std::make_unique<QMediaPlayer>()),
      audio_(new QAudioOutput(this)),
      feed_(new QTimer(this)) {
    player_->setAudioOutput(audio_);
    feed_->setInterval(kFeedInterval);
    connect(feed_, &QTimer::timeout, this, &QtMediaPlayer::feedStretched);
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
    // Whatever the backend does next, the stretched sound follows it.
    connect(this, &MediaPlayer::stateChanged, this, [this] { followBackend(); });
    connect(this, &MediaPlayer::positionChanged, this, [this] {
        if (!stretchWanted()) return;
        const double now = position();
        if (!sink_) {
            // The backend moves again after a start or a seek: the sound starts with it.
            if (std::isfinite(waitFrom_) && now > waitFrom_ + kMoved) startStretched(now);
            return;
        }
        const double drift = stretchedPosition() - now;
        if (std::abs(drift) > kMaxDrift && stretchClock_.elapsed() > 1000 &&
            sink_->error() == QAudio::NoError) {
            startStretched(now);
        }
    });
}

QtMediaPlayer::~QtMediaPlayer() {
    seek_.reset();  // never call a completion from a destructor
    disconnect(this, nullptr, this, nullptr);
    stopStretched();
    player_->disconnect(this);
    player_->setVideoOutput(nullptr);
}

void QtMediaPlayer::setSource(const std::optional<std::string>& fileURL) {
    if (seek_) endSeek(false);
    stopStretched();
    player_->stop();
    ++item_;
    hasItem_ = fileURL.has_value();
    const QUrl url = fileURL ? QUrl(QString::fromStdString(*fileURL)) : QUrl();
    assetSlot_.reset();
    if (url.isLocalFile())
        assetSlot_ =
            std::make_shared<AssetSlot>(std::filesystem::path(url.toLocalFile().toStdString()));
    failed_ = false;
    player_->setSource(url);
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
    // A stream plays at one pace: the next starts at the new one once the backend moves.
    stopStretched();
    waitFrom_ = std::numeric_limits<double>::quiet_NaN();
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
    if (sink_ || std::isfinite(waitFrom_)) {
        stopStretched();
        waitFrom_ = static_cast<double>(target) / 1000.0;
    }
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

double QtMediaPlayer::stretchedPosition() const {
    if (!sink_) return std::numeric_limits<double>::quiet_NaN();
    // What was taken from the stream, less what the sink still holds, was heard.
    const auto held =
        (static_cast<std::uint64_t>(sink_->bufferSize() - sink_->bytesFree()) + pending_.size()) /
        2;
    const double heard =
        static_cast<double>(consumed_ - std::min(consumed_, held)) / StretchedStream::kSampleRate;
    return stretchStart_ + player_->playbackRate() * heard;
}

void QtMediaPlayer::feedStretched() {
    if (!sink_ || !out_) return;
    const qint64 free = sink_->bytesFree();
    // With the sink run dry (a slow start, a stalled read), what the clock has passed
    // meanwhile is skipped, so that the sound stays with the picture.
    if (free >= sink_->bufferSize()) {
        const auto due = static_cast<std::uint64_t>(stretchClock_.elapsed()) *
                         StretchedStream::kSampleRate / 1000;
        while (consumed_ < due) {
            scratch_.resize(std::min<std::uint64_t>(due - consumed_, 4096));
            const std::size_t n = stream_->read(scratch_);
            if (n == 0) break;
            consumed_ += n;
        }
    }
    // The sink may take less than it said it had room for, even part of a sample: the
    // rest waits for the next turn.
    const std::size_t room = static_cast<std::size_t>(std::max<qint64>(0, free));
    if (pending_.size() + 1 < room) {
        scratch_.resize((room - pending_.size()) / 2);
        const std::size_t n = stream_->read(scratch_);
        const auto* bytes = reinterpret_cast<const char*>(scratch_.data());
        pending_.insert(pending_.end(), bytes, bytes + n * sizeof(std::int16_t));
        consumed_ += n;
    }
    if (pending_.empty()) return;
    const qint64 written = out_->write(pending_.data(), static_cast<qint64>(pending_.size()));
    pending_.erase(pending_.begin(), pending_.begin() + std::max<qint64>(0, written));
}

bool QtMediaPlayer::stretchWanted() const {
    return player_->playbackRate() != 1.0 && assetSlot_ && !failed_ &&
           playbackState() == PlaybackState::playing;
}

void QtMediaPlayer::followBackend() {
    audio_->setMuted(player_->playbackRate() != 1.0);
    if (!stretchWanted()) {
        stopStretched();
        waitFrom_ = std::numeric_limits<double>::quiet_NaN();
    } else if (!sink_ && !std::isfinite(waitFrom_)) {
        waitFrom_ = position();
    }
}

void QtMediaPlayer::startStretched(double at) {
    stopStretched();
    waitFrom_ = std::numeric_limits<double>::quiet_NaN();
    stretchStart_ = at;
    stream_ = std::make_unique<StretchedStream>(assetSlot_, at, player_->playbackRate());
    QAudioFormat format;
    format.setSampleRate(StretchedStream::kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    sink_ = std::make_unique<QAudioSink>(audio_->device(), format);
    // 200 ms: short enough to keep the sound close to the picture, long enough to ride
    // out a busy main thread.
    sink_->setBufferSize(StretchedStream::kSampleRate / 5 * 2);
    sink_->setVolume(audio_->volume());
    consumed_ = 0;
    pending_.clear();
    stretchClock_.start();
    out_ = sink_->start();
    feed_->start();
    feedStretched();
}

void QtMediaPlayer::stopStretched() {
    feed_->stop();
    out_ = nullptr;
    if (sink_) {
        sink_->stop();
        sink_.reset();
    }
    stream_.reset();
}

void QtMediaPlayer::endSeek(bool finished) {
    if (!seek_) return;
    auto completion = std::move(seek_->completion);
    seek_.reset();
    if (completion) completion(finished);
}

}  // namespace kotovane::ui
