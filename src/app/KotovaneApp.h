// The application object: the one model, the real player and panels, and the window.
//
// Main thread only, after the QApplication exists. The model is made lazily, once, on
// the default jobs directory unless a directory is given; it lives as long as the
// application object. Nothing throws (the model reports its own failures).
#pragma once

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

#include "model/TranscribeModel.h"
#include "ui/MainWindow.h"
#include "ui/QtFileDialogs.h"
#include "ui/QtMediaPlayer.h"

namespace kotovane {

class KotovaneApp {
  public:
    // root: the jobs directory; nullopt for the default one.
    explicit KotovaneApp(std::optional<std::filesystem::path> jobsDirectory = std::nullopt);
    ~KotovaneApp();

    TranscribeModel& model();
    // The window, made on first use.
    ui::MainWindow& window();
    // Opens a file given on the command line (a path or a file URL) as a drop would.
    void openArgument(const QString& argument);

  private:
    std::optional<std::filesystem::path> jobsDirectory_;
    std::shared_ptr<ui::QtMediaPlayer> player_;
    std::shared_ptr<ui::QtFileDialogs> panels_;
    std::unique_ptr<TranscribeModel> model_;
    std::unique_ptr<ui::MainWindow> window_;
};

// Runs the window until it is closed and returns the exit status. A plain file argument
// is opened as if it had been dropped on the window.
int runWindow(int argc, char** argv);

}  // namespace kotovane
