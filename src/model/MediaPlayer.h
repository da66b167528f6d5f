// The application's one media player, as the model and the playback views drive it.
//
// Every call is made on the main thread. None blocks on decoding: a source is opened
// in the background and reports its duration and failure when it knows them. The
// player says when anything changed (positionChanged, stateChanged); views follow
// those signals and poll nothing. Nothing here throws.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kotovane {

enum class PlaybackState { paused, buffering, playing };

// How exactly a seek lands: the backend's default tolerance, or at the position asked
// for, to the millisecond.
enum class SeekTolerance { standard, exact };

class MediaPlayer : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    ~MediaPlayer() override = default;

    // Makes a new item for the file URL the current one, or removes the item (nullopt).
    // Never starts playback by itself.
    virtual void setSource(const std::optional<std::string>& fileURL) = 0;
    // An identity of the current item, new for every replacement; nullopt without item.
    virtual std::optional<std::uint64_t> sourceId() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;

    // Seconds of the current item; may be NaN or infinite (no item, not yet loaded).
    virtual double position() const = 0;
    virtual PlaybackState playbackState() const = 0;
    // Duration of the current item in seconds; not finite while unknown or without item.
    virtual double duration() const = 0;
    // True when there is a current item and it cannot be played.
    virtual bool sourceFailed() const = 0;

    // Moves the play position. completion, when given, runs once on the main thread
    // (possibly before seek returns) with true when the seek finished, false when it
    // was interrupted by another seek or by a new item.
    virtual void seek(double time, SeekTolerance tolerance,
                      std::function<void(bool finished)> completion = {}) = 0;

    // How fast the items play, 1 the recording's own pace (kMinRate to kMaxRate; a value
    // outside is clamped). It holds for every later item too; the pitch stays the
    // recording's.
    static constexpr double kMinRate = 0.5, kMaxRate = 2.0;
    virtual void setPlaybackRate(double rate) = 0;
    virtual double playbackRate() const = 0;

  signals:
    // position() moved: while playing, and when a seek lands.
    void positionChanged();
    // playbackState(), duration(), sourceFailed() or the source itself changed.
    void stateChanged();
};

// A player that decodes nothing, for running without a window. It remembers its item
// and play state; its time is 0 with an item (NaN without), its duration unknown, its
// item never fails, and every seek finishes at once.
class NullMediaPlayer final : public MediaPlayer {
    Q_OBJECT

  public:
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
    double playbackRate() const override { return rate_; }

    // The URL of the current item, for callers that want to know what is loaded.
    const std::optional<std::string>& itemURL() const noexcept { return url_; }

  private:
    std::optional<std::string> url_;
    std::uint64_t items_ = 0;  // replacements made, the current item's identity
    bool playing_ = false;
    double time_ = 0;
    double rate_ = 1;
};

}  // namespace kotovane
