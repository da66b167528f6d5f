#include "model/MediaPlayer.h"

#include <limits>

namespace kotovane {

void NullMediaPlayer::replaceCurrentItem(const std::optional<std::string>& fileURL) {
    url_ = fileURL;
    ++items_;
    time_ = 0;
}

std::optional<std::uint64_t> NullMediaPlayer::currentItem() const {
    if (!url_) return std::nullopt;
    return items_;
}

void NullMediaPlayer::play() {
    playing_ = true;
}

void NullMediaPlayer::pause() {
    playing_ = false;
}

double NullMediaPlayer::currentTime() const {
    return url_ ? time_ : std::numeric_limits<double>::quiet_NaN();
}

TimeControlStatus NullMediaPlayer::timeControlStatus() const {
    // Without an item a playing player waits for one, as the real one does.
    if (!playing_) return TimeControlStatus::paused;
    return url_ ? TimeControlStatus::playing : TimeControlStatus::waitingToPlay;
}

double NullMediaPlayer::itemDuration() const {
    return std::numeric_limits<double>::quiet_NaN();
}

bool NullMediaPlayer::itemFailed() const {
    return false;
}

void NullMediaPlayer::seek(double time, SeekTolerance, std::function<void(bool)> completion) {
    if (url_) time_ = time;
    if (completion) completion(true);
}

}  // namespace kotovane
