/*
 * Keeps the item, play flag, time and rate in plain fields and answers the queries from them, with
 * signals emitted inside the calls that change them. Playing does not advance the time: only a
 * seek or a new source sets it.
 */
#include "model/MediaPlayer.h"

#include <algorithm>
#include <limits>

namespace kotovane {

void NullMediaPlayer::setSource(const std::optional<std::string>& fileURL) {
    url_ = fileURL;
    // Removals count too, so an identity is not used twice: set, remove, set gives 1, nullopt, 3.
    ++items_;
    time_ = 0;
    emit stateChanged();
    emit positionChanged();
}

std::optional<std::uint64_t> NullMediaPlayer::sourceId() const {
    if (!url_) return std::nullopt;
    return items_;
}

void NullMediaPlayer::play() {
    if (playing_) return;
    playing_ = true;
    emit stateChanged();
}

void NullMediaPlayer::pause() {
    if (!playing_) return;
    playing_ = false;
    emit stateChanged();
}

double NullMediaPlayer::position() const {
    return url_ ? time_ : std::numeric_limits<double>::quiet_NaN();
}

PlaybackState NullMediaPlayer::playbackState() const {
    // Without an item a playing player waits for one, as the real one does.
    if (!playing_) return PlaybackState::paused;
    return url_ ? PlaybackState::playing : PlaybackState::buffering;
}

double NullMediaPlayer::duration() const {
    return std::numeric_limits<double>::quiet_NaN();
}

bool NullMediaPlayer::sourceFailed() const {
    return false;
}

void NullMediaPlayer::seek(double time, SeekTolerance, std::function<void(bool)> completion) {
    if (url_) {
        time_ = time;
        emit positionChanged();
    }
    // Without an item nothing moves, yet the completion still gets true, before seek returns.
    if (completion) completion(true);
}

void NullMediaPlayer::setPlaybackRate(double rate) {
    rate_ = std::clamp(rate, kMinRate, kMaxRate);
    emit stateChanged();
}

}  // namespace kotovane
