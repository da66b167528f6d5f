#include "ui/QtMediaPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QIODevice>
#include <QPalette>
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

// What the audio sink pulls: the samples of one stretched stream, as they are ready.
class QtMediaPlayer::StretchedDevice final : public QIODevice {
  public:
    explicit StretchedDevice(std::unique_ptr<StretchedStream> stream) : stream_(std::move(stream)) {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return stream_->ended(); }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        samples_.resize(static_cast<std::size_t>(std::max<qint64>(0, maxSize)) / 2);
        const std::size_t n = stream_->read(samples_);
        std::memcpy(data, samples_.data(), n * sizeof(std::int16_t));
        return static_cast<qint64>(n * sizeof(std::int16_t));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    std::unique_ptr<StretchedStream> stream_;
    std::vector<std::int16_t> samples_;
};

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
    // Whatever the backend does next, the stretched sound follows it.
    connect(this, &MediaPlayer::stateChanged, this, [this] { followBackend(); });
    connect(this, &MediaPlayer::positionChanged, this, [this] {
        const double drift = stretchedPosition() - position();
        if (std::isfinite(drift) && std::abs(drift) > kMaxDrift && !seek_ &&
            stretchClock_.elapsed() > 1000 && sink_->error() == QAudio::NoError) {
            followBackend(position());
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
    stopStretched();  // a stream plays at one pace: the next starts at the new one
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
    if (device_) followBackend(static_cast<double>(target) / 1000.0);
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
    // What the sink has taken, less what it still holds, is what was heard.
    const double taken = static_cast<double>(sink_->processedUSecs()) / 1e6;
    const double held = static_cast<double>(sink_->bufferSize() - sink_->bytesFree()) / 2.0 /
                        StretchedStream::kSampleRate;
    return stretchStart_ + player_->playbackRate() * std::max(0.0, taken - held);
}

void QtMediaPlayer::followBackend(double restartAt) {
    const bool stretched = player_->playbackRate() != 1.0;
    audio_->setMuted(stretched);
    if (!stretched || !assetSlot_ || failed_ || playbackState() != PlaybackState::playing) {
        stopStretched();
        return;
    }
    if (sink_ && !std::isfinite(restartAt)) return;
    stopStretched();
    stretchStart_ = std::isfinite(restartAt) ? restartAt : position();
    if (!std::isfinite(stretchStart_)) stretchStart_ = 0;
    device_ = std::make_unique<StretchedDevice>(
        std::make_unique<StretchedStream>(assetSlot_, stretchStart_, player_->playbackRate()));
    QAudioFormat format;
    format.setSampleRate(StretchedStream::kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    sink_ = std::make_unique<QAudioSink>(audio_->device(), format);
    // A short buffer keeps the sound close to the picture after a seek.
    sink_->setBufferSize(StretchedStream::kSampleRate / 10 * 2);
    sink_->setVolume(audio_->volume());
    stretchClock_.start();
    sink_->start(device_.get());
}

void QtMediaPlayer::stopStretched() {
    if (sink_) {
        sink_->stop();
        sink_.reset();
    }
    device_.reset();
}

void QtMediaPlayer::endSeek(bool finished) {
    if (!seek_) return;
    auto completion = std::move(seek_->completion);
    seek_.reset();
    if (completion) completion(finished);
}

}  // namespace kotovane::ui
