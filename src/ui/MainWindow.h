// The application's one window: titled "Kotovane", 970 × 650 at first (less on a screen
// without room for that), with Content as
// its root view and the menu bar (ファイル・編集・表示・再生・ヘルプ) that carries every
// action of the window with its shortcut. Closing it while work runs asks first, since
// what the running job has not saved is done again next time.
//
// Main thread only; nothing throws. The actions read the model and the content and
// call them; which of them can run is refreshed whenever the model changes.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include "ui/Content.h"

namespace kotovane::ui {

class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    // model must outlive the window.
    MainWindow(TranscribeModel& model, VideoSurfaceFactory surfaces, QWidget* parent = nullptr);
    // Stops listening before the views go: their destruction moves the focus and the
    // player, which must not reach a half-destroyed window.
    ~MainWindow() override;
    Content& content() const noexcept { return *content_; }

    // The actions of the menu bar, for tests and automation.
    struct Actions {
        QAction* open = nullptr;        // Ctrl+O
        QAction* exportMenu = nullptr;  // Ctrl+E: the export button's menu
        QList<QAction*> exports;        // one per export form (kExportForms)
        // 字幕の設定: one per subtitle form (SRT, WebVTT), each opening its dialog.
        QList<QAction*> subtitleSettings;
        // Delete: the selected job, after confirmation; a waiting file the library list
        // points at, out of the queue.
        QAction* remove = nullptr;
        QAction* quit = nullptr;         // Ctrl+Q
        QAction* find = nullptr;         // Ctrl+F: into the search field
        QAction* clearSearch = nullptr;  // Esc, while there is a search
        QAction* sidebar = nullptr;      // Ctrl+B, checkable: the sidebar shown
        // Space; Ctrl+Space also while a row's text is typed.
        QAction* playPause = nullptr;
        // ← and →, Ctrl+← and Ctrl+→ also while typing: back and on by the skip chosen.
        QAction* back = nullptr;
        QAction* forward = nullptr;
        QList<QAction*> skips;         // 戻る・進む間隔: one per kSkipSeconds, exclusive
        QList<QAction*> pauseRewinds;  // 一時停止で戻す: one per kPauseRewinds, exclusive
        QList<QAction*> rates;         // 再生速度: one per kRates, exclusive
        QAction* slower = nullptr;     // Ctrl+Shift+↓: the next rate down
        QAction* faster = nullptr;     // Ctrl+Shift+↑: the next rate up
        QAction* about = nullptr;
    };
    const Actions& actions() const noexcept { return actions_; }
    // The choices of the 再生 menu, in seconds and as rates.
    static constexpr double kSkipSeconds[] = {2, 3, 5, 10};
    static constexpr double kPauseRewinds[] = {0, 1, 2, 3};
    static constexpr double kRates[] = {0.5, 0.75, 1, 1.25, 1.5, 2};
    double skipSeconds() const noexcept { return skip_; }
    double pauseRewind() const noexcept { return pauseRewind_; }
    // The question asked before quitting while work runs or waits, while it is open.
    QMessageBox* quitQuestion() const noexcept { return quitQuestion_; }

    // The 編集 menu: the shown transcript's own actions (元に戻す, やり直す, コピー,
    // すべてコピー; their keys work inside the transcript pane), then the search.
    QMenu* editMenu() const noexcept { return editMenu_; }

  protected:
    // While work runs or waits, closing first asks (quitQuestion) and closes only on 終了.
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenus();
    void refreshActions();
    void seekBy(double seconds);
    void buildPlaybackMenu(QMenu* playback);
    // Opens 字幕の設定 of a subtitle form; the model keeps what is accepted.
    void askSubtitleSettings(ExportKind kind, const QString& form);
    // Gives the player the rate at a position of kRates, checking its entry.
    void setRate(std::size_t position);
    std::size_t ratePosition() const;
    // What quitQuestion says now: what of the running job is done again and which
    // waiting files are not started.
    QString quitQuestionText() const;
    // Puts the shown pane's editing actions at the top of the 編集 menu.
    void attachEditActions();

    TranscribeModel& model_;
    Content* content_;
    Actions actions_;
    QMenu* editMenu_ = nullptr;
    QAction* editSeparator_ = nullptr;
    QPointer<TranscriptPane> editPane_;
    QPointer<QMessageBox> quitQuestion_;
    bool quitConfirmed_ = false;
    double skip_ = 5;         // seconds the back and on keys move by
    double pauseRewind_ = 0;  // seconds a pause goes back
};

// Makes Japanese text use a Japanese CJK face (Noto Sans CJK JP) behind the default
// face, so that kana and kanji never fall back to a Chinese glyph form. Call once after
// the QApplication exists.
void useJapaneseFonts();

// Installs Qt's own Japanese translations (the file dialogs, the context menus of text
// fields, the standard buttons) and makes Japanese the default locale. Returns whether
// the translations were found (Debian's qt6-translations-l10n). Call once after the
// QApplication exists.
bool useJapaneseTranslations();

}  // namespace kotovane::ui
