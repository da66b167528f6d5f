// The open and save panels as Qt file dialogs.
//
// Main thread only. Each call runs a modal dialog and blocks (in its own event loop)
// until the user answers. Nothing throws. The dialogs are parented to the window given
// by setWindow(), which may change or disappear at any time.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "model/FileDialogs.h"

namespace kotovane::ui {

class QtFileDialogs final : public FileDialogs {
  public:
    explicit QtFileDialogs(QWidget* window = nullptr) : window_(window) {}
    void setWindow(QWidget* window) { window_ = window; }

    std::optional<std::filesystem::path> getOpenFile(const OpenFileRequest& request) override;
    std::vector<std::filesystem::path> getOpenFiles(const OpenFileRequest& request) override;
    std::optional<std::filesystem::path> getSaveFile(const SaveFileRequest& request) override;

  private:
    QPointer<QWidget> window_;
};

// The dialog's name filters for a request's types: with more than one type, first one
// entry that admits all of them, then one entry per type, each as "name (*.ext ...)"
// with the lower- and upper-case spelling of every extension.
QStringList nameFilters(const std::vector<FileTypeFilter>& types);

}  // namespace kotovane::ui
