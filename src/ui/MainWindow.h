// The application's one window: titled "Kotovane", 970 × 650 at first, with Content as
// its root view. Main thread only; nothing throws.
#pragma once

#include <QMainWindow>

#include "ui/Content.h"

namespace kotovane::ui {

class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    // model must outlive the window.
    MainWindow(TranscribeModel& model, VideoSurfaceFactory surfaces, QWidget* parent = nullptr);
    Content& content() const noexcept { return *content_; }

  private:
    Content* content_;
};

// Makes Japanese text use a Japanese CJK face (Noto Sans CJK JP) behind the default
// face, so that kana and kanji never fall back to a Chinese glyph form. Call once after
// the QApplication exists.
void useJapaneseFonts();

}  // namespace kotovane::ui
