// The application's media player on Qt Multimedia: a QMediaPlayer with a QAudioOutput,
// and video surfaces for the preview.
//
// Main thread only; nothing blocks (Qt opens and decodes in the background) and
// nothing throws. The player owns its QMediaPlayer and QAudioOutput; a surface made by
// createVideoSurface() is owned by the given parent.
//
// Seek completion. QMediaPlayer reports no end of a seek, so it is inferred: after
// setPosition() the player samples the position every 30 ms and reports the seek
// finished once the item is loaded and the position has settled (it is within 40 ms of
// the target, or it stayed unchanged over two samples, which covers targets the
// backend clamps), or after 3 s at the latest. A later seek or a new item reports the
// pending one as interrupted first; so does a failure of the item.
#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QTimer>

#include <memory>

#include "model/MediaPlayer.h"

class QAudioOutput;
class QVideoWidget;
class QWidget;

namespace kotovane::ui {

class QtMediaPlayer final : public QObject, public MediaPlayer {
    Q_OBJECT

  public:
    explicit QtMediaPlayer(QObject* parent = nullptr);
    ~QtMediaPlayer() override;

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

    // A video surface showing this player's picture, fitted inside its bounds with the
    // aspect ratio kept, on black. Only the newest surface shows the picture.
    QWidget* createVideoSurface(QWidget* parent);

    QMediaPlayer& mediaPlayer() noexcept { return *player_; }

  private:
    struct PendingSeek {
        qint64 target = 0;  // milliseconds
        std::function<void(bool)> completion;
        qint64 lastPosition = -1;
        int stableSamples = 0;
        int samples = 0;
    };

    void checkSeek();
    void endSeek(bool finished);
    bool loaded() const;

    std::unique_ptr<QMediaPlayer> player_;
    QAudioOutput* audio_ = nullptr;  // child of this object
    // The surface that shows the picture; only compared, never dereferenced (it is
    // cleared when that surface is destroyed).
    const QObject* surface_ = nullptr;
    bool hasItem_ = false;
    std::uint64_t item_ = 0;
    std::optional<PendingSeek> seek_;
    QTimer seekTimer_;
};

}  // namespace kotovane::ui
