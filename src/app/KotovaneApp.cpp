/*
 * Starts the desktop program and owns its model, player, file dialogs and main window. Model and
 * window are made on first use: window() asks model() first, which also creates the player and the
 * dialogs that the window needs. A file named on the command line takes the same path as a dropped
 * one.
 */
#include "app/KotovaneApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QUrl>

namespace kotovane {

KotovaneApp::KotovaneApp(std::optional<std::filesystem::path> jobsDirectory)
    : jobsDirectory_(std::move(jobsDirectory)) {}

// The window refers to the model, so it goes first; the model is then shut down before it is
// destroyed.
KotovaneApp::~KotovaneApp() {
    window_.reset();
    if (model_) model_->shutdown();
    model_.reset();
}

TranscribeModel& KotovaneApp::model() {
    if (!model_) {
        player_ = std::make_shared<ui::QtMediaPlayer>();
        panels_ = std::make_shared<ui::QtFileDialogs>();
        TranscribeModel::Dependencies dependencies;
        dependencies.jobsDirectory = jobsDirectory_;
        dependencies.player = player_;
        dependencies.panels = panels_;
        model_ = std::make_unique<TranscribeModel>(std::move(dependencies));
    }
    return *model_;
}

ui::MainWindow& KotovaneApp::window() {
    if (!window_) {
        TranscribeModel& model = this->model();
        // The lambda holds its own share of the player, so the player lives as long as the factory
        // does.
        window_ = std::make_unique<ui::MainWindow>(model, [player = player_](QWidget* parent) {
            return player->createVideoSurface(parent);
        });
        panels_->setWindow(window_.get());
    }
    return *window_;
}

void KotovaneApp::openArgument(const QString& argument) {
    const QUrl asURL(argument);
    // A plain path such as talk.m4a is not a local file URL, so it is resolved against the working
    // directory.
    const QUrl url =
        asURL.isLocalFile() ? asURL : QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath());
    window().content().handleDrop({url});
}

int runWindow(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kotovane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kotovane"));
    QApplication::setDesktopFileName(QStringLiteral(KOTOVANE_APP_ID));
    ui::useJapaneseFonts();
    ui::useJapaneseTranslations();

    // Declared after the QApplication so that its widgets are destroyed first.
    KotovaneApp app;
    app.window().show();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) app.openArgument(arguments.at(1));
    return QApplication::exec();
}

}  // namespace kotovane
