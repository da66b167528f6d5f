// The playback block of a job: the video preview for video sources, then either the
// failure notice or the row of play/pause, position clock, position slider and length.
//
// Main thread only; nothing throws. The controls drive the shared player (play, pause,
// seek) but never replace its item. They keep their own copy of the playback state,
// refreshed whenever the player signals a change; a drag of the slider moves the
// player once, exactly, when it ends.
#pragma once

#include <QKeyCombination>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "model/MediaPlayer.h"
#include "store/Job.h"

namespace kotovane::ui {

// Makes the video surface of the preview for a parent, or returns null for none.
using VideoSurfaceFactory = std::function<QWidget*(QWidget* parent)>;

// Whether a source URL names a file whose lower-cased extension is a video format.
bool showsVideoPreview(const std::string& sourceURL);

// The keys that drive playback also while a row's text is typed (play/pause, back, on,
// slower, faster); a text field keeps every other key it types or moves with.
inline constexpr QKeyCombination kPlayPauseWhileTyping = Qt::CTRL | Qt::Key_Space;
inline constexpr QKeyCombination kBackWhileTyping = Qt::CTRL | Qt::Key_Left;
inline constexpr QKeyCombination kForwardWhileTyping = Qt::CTRL | Qt::Key_Right;
inline constexpr QKeyCombination kSlowerKey = Qt::CTRL | Qt::SHIFT | Qt::Key_Down;
inline constexpr QKeyCombination kFasterKey = Qt::CTRL | Qt::SHIFT | Qt::Key_Up;
bool isPlaybackKeyWhileTyping(QKeyCombination key);

class PlaybackControls final : public QWidget {
    Q_OBJECT

  public:
    // player must outlive the controls.
    PlaybackControls(MediaPlayer& player, const Job& job, const VideoSurfaceFactory& surfaces,
                     QWidget* parent = nullptr);

    // The job's content changed (same id); the slider range follows its length.
    void setJob(const Job& job);

    void syncFromPlayer();
    // Pauses (going back by the pause rewind, see setPauseRewind) or plays.
    void togglePlay();
    // Seconds a pause goes back, so that playing again repeats the last words; 0: none.
    void setPauseRewind(double seconds) { pauseRewind_ = seconds; }
    double pauseRewind() const noexcept { return pauseRewind_; }
    void scrubbingChanged(bool editing);

    double time() const noexcept { return time_; }
    bool scrubbing() const noexcept { return scrubbing_; }
    bool playing() const noexcept { return playing_; }
    bool failed() const noexcept { return failed_; }

    QWidget* videoPreview() const noexcept { return preview_; }
    QWidget* failureNotice() const noexcept { return notice_; }
    QLabel* failureText() const noexcept { return noticeText_; }
    QWidget* controlRow() const noexcept { return row_; }
    QToolButton* playButton() const noexcept { return playButton_; }
    QSlider* slider() const noexcept { return slider_; }
    QLabel* clock() const noexcept { return clock_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void render();
    void setTimeFromSlider(int value);

    MediaPlayer& player_;
    Job job_;
    double time_ = 0;
    bool scrubbing_ = false;
    bool playing_ = false;
    bool failed_ = false;
    double pauseRewind_ = 0;

    QWidget* preview_ = nullptr;
    QWidget* notice_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QWidget* row_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QLabel* clock_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* total_ = nullptr;
};

}  // namespace kotovane::ui
