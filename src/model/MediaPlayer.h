// The application's one media player, as the model and the playback views drive it.
//
// Every call is made on the main thread. None blocks on decoding: an item is opened
// in the background and reports its duration and failure when it knows them. There
// are no signals: views poll the state from their own timers. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kotovane {

enum class TimeControlStatus { paused, waitingToPlay, playing };

// How exactly a seek lands: the backend's default tolerance, or zero tolerance before
// and after at a timescale of 600 per second.
enum class SeekTolerance { standard, exact };

class MediaPlayer {
  public:
    virtual ~MediaPlayer() = default;

    // Makes a new item for the file URL the current one, or removes the item (nullopt).
    // Never starts playback by itself.
    virtual void replaceCurrentItem(const std::optional<std::string>& fileURL) = 0;
    // An identity of the current item, new for every replacement; nullopt without item.
    virtual std::optional<std::uint64_t> currentItem() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;

    // Seconds of the current item; may be NaN or infinite (no item, not yet loaded).
    virtual double currentTime() const = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;
    // Duration of the current item in seconds; not finite while unknown or without item.
    virtual double itemDuration() const = 0;
    // True when there is a current item and it cannot be played.
    virtual bool itemFailed() const = 0;

    // Moves the play position. completion, when given, runs once on the main thread
    // (possibly before seek returns) with true when the seek finished, false when it
    // was interrupted by another seek or by a new item.
    virtual void seek(double time, SeekTolerance tolerance,
                      std::function<void(bool finished)> completion = {}) = 0;
};

// A player that decodes nothing, for running without a window. It remembers its item
// and play state; its time is 0 with an item (NaN without), its duration unknown, its
// item never fails, and every seek finishes at once.
class NullMediaPlayer final : public MediaPlayer {
  public:
    void replaceCurrentItem(const std::optional<std::string>& fileURL) override;
    std::optional<std::uint64_t> currentItem() const override;
    void play() override;
    void pause() override;
    double currentTime() const override;
    TimeControlStatus timeControlStatus() const override;
    double itemDuration() const override;
    bool itemFailed() const override;
    void seek(double time, SeekTolerance tolerance,
              std::function<void(bool finished)> completion = {}) override;

    // The URL of the current item, for callers that want to know what is loaded.
    const std::optional<std::string>& itemURL() const noexcept { return url_; }

  private:
    std::optional<std::string> url_;
    std::uint64_t items_ = 0;  // replacements made, the current item's identity
    bool playing_ = false;
    double time_ = 0;
};

}  // namespace kotovane
