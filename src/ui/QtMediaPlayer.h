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
// stretch) written to a QAudioSink. The backend keeps the picture and
// the position; the stretched sound starts from the position whenever the player starts
// playing, seeks or changes speed, once the backend's position moves on from there; it
// stops whenever the player stops playing, and starts again from the position when it
// drifts from it by more than kMaxDrift.
#pragma once

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QObject>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/MediaPlayer.h"

class QAudioOutput;
class QAudioSink;
class QIODevice;
class QTimer;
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
    // Whether the stretched sound should play now: away from 1x, while playing.
    bool stretchWanted() const;
    // Mutes or unmutes the backend and stops the stretched sound or has it wait for the
    // backend to move (see Speed).
    void followBackend();
    void startStretched(double at);
    void stopStretched();
    // Writes what the stream has ready, as much as the sink takes.
    void feedStretched();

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
    std::shared_ptr<AssetSlot> assetSlot_;  // the current file's probe, for its streams
    std::unique_ptr<StretchedStream> stream_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* out_ = nullptr;  // the sink's, while it runs
    // Fills the sink from the stream while it runs (the sink only takes what has room,
    // and the stream has no signal for new samples); child of this object.
    QTimer* feed_ = nullptr;
    static constexpr int kFeedInterval = 10;  // milliseconds
    std::uint64_t consumed_ = 0;              // samples taken from the stream
    std::vector<char> pending_;               // bytes taken, not yet written
    std::vector<std::int16_t> scratch_;
    double stretchStart_ = 0;     // source seconds where the stream began
    QElapsedTimer stretchClock_;  // since the sink started
    // Without a stream while one is wanted: the position the backend stood at when it
    // was asked to play or seek; the stream starts once a report passes it by kMoved.
    double waitFrom_ = std::numeric_limits<double>::quiet_NaN();
    static constexpr double kMoved = 0.01;
};

}  // namespace kotovane::ui
