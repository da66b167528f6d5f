// The application's media player on Qt Multimedia: a QMediaPlayer with a QAudioOutput,
// and video surfaces for the preview.
//
// Main thread only; nothing blocks (Qt opens and decodes in the background) and
// nothing throws. The player owns its QMediaPlayer and QAudioOutput; a surface made by
// createVideoSurface() is owned by the given parent.
//
// Signals. QMediaPlayer's own signals are passed on: positionChanged as it comes (the
// backend reports the position while playing and when a seek lands), and
// stateChanged for its playback state, media status, duration and errors.
//
// Seek completion. A seek is finished by the position the backend reports after
// setPosition() once the source is loaded (or at once, when the loaded source already
// stands at the target, which brings no report). A later seek or a new source reports
// the pending one as interrupted first; so does a failure of the source. No timer.
//
// A failure belongs to its source: a new source starts without one, and one that loads
// has none (after a failed source the backend reports the failure again for the next
// one before it loads it).
//
// Speed. At 1x the backend plays the sound itself. Away from 1x its sound would move in
// pitch with the speed (Debian's Qt 6.4 GStreamer chain has no time stretch), so it is
// muted and the sound comes from a StretchedStream (FFmpeg decoding, SoundTouch's time
// stretch) through a QAudioSink that pulls from it. The backend keeps the picture and
// the position; the stretched sound starts from the position whenever the player starts
// playing, lands a seek or changes speed, stops whenever the player stops playing, and
// starts again from the position when it drifts from it by more than kMaxDrift.
#pragma once

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QObject>

#include <limits>
#include <memory>
#include <string>

#include "model/MediaPlayer.h"

class QAudioOutput;
class QAudioSink;
class QVideoWidget;
class QWidget;

namespace kotovane {
class AssetSlot;
class StretchedStream;
}  // namespace kotovane

namespace kotovane::ui {

class QtMediaPlayer final : public MediaPlayer {
    Q_OBJECT

  public:
    explicit QtMediaPlayer(QObject* parent = nullptr);
    ~QtMediaPlayer() override;

    void setSource(const std::optional<std::string>& fileURL) override;
    std::optional<std::uint64_t> sourceId() const override;
    void play() override;
    void pause() override;
    double position() const override;
    PlaybackState playbackState() const override;
    double duration() const override;
    bool sourceFailed() const override;
    void seek(double time, SeekTolerance tolerance,
              std::function<void(bool finished)> completion = {}) override;
    void setPlaybackRate(double rate) override;
    double playbackRate() const override;

    // A video surface showing this player's picture, fitted inside its bounds with the
    // aspect ratio kept, on black. Only the newest surface shows the picture.
    QWidget* createVideoSurface(QWidget* parent);

    QMediaPlayer& mediaPlayer() noexcept { return *player_; }

    // Source seconds the stretched sound is meant to stand at now; NaN while the
    // backend plays the sound itself or nothing plays.
    double stretchedPosition() const;

    static constexpr double kMaxDrift = 0.3;  // seconds

  private:
    struct PendingSeek {
        qint64 target = 0;  // milliseconds
        std::function<void(bool)> completion;
    };

    void endSeek(bool finished);
    bool loaded() const;
    // Starts, stops or restarts the stretched sound to match the backend (see Speed);
    // restartAt, when finite, is where a restart begins instead of the position.
    void followBackend(double restartAt = std::numeric_limits<double>::quiet_NaN());
    void stopStretched();

    class StretchedDevice;

    std::unique_ptr<QMediaPlayer> player_;
    QAudioOutput* audio_ = nullptr;  // child of this object
    // The surface that shows the picture; only compared, never dereferenced (it is
    // cleared when that surface is destroyed).
    const QObject* surface_ = nullptr;
    bool hasItem_ = false;
    bool failed_ = false;  // the current source could not be played
    std::uint64_t item_ = 0;
    std::optional<PendingSeek> seek_;

    // The sound away from 1x. Declared after the player: gone before it.
    std::optional<std::string> url_;           // the current source
    std::shared_ptr<AssetSlot> assetSlot_;     // its probe, shared by its streams
    std::unique_ptr<StretchedDevice> device_;  // what the sink pulls; owns the stream
    std::unique_ptr<QAudioSink> sink_;
    double stretchStart_ = 0;     // source seconds where the stream began
    QElapsedTimer stretchClock_;  // since the sink started
};

}  // namespace kotovane::ui
