/*
 * Asks the user for files to open or a place to save, and returns absolute paths. Each request is
 * turned into a fresh QFileDialog: localize() sets up its look, nameFilters() its type list, and
 * the rest of the request its mode, folder and proposed name. Cancelling yields an empty result,
 * the same as choosing nothing. No state passes from one call to the next except the parent
 * window.
 */
#include "ui/QtFileDialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace kotovane::ui {

namespace {

// Qt's file list writes sizes and dates in the locale of the environment (LANG) and the
// kinds of files in English; this shows them in the application's own language and locale
// (Japanese, see useJapaneseTranslations) however the session is set.
class LocalizedFileColumns final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Replaces just the displayed text of columns 1 to 3; other roles, other columns and the size
    // of a folder fall through to the base class. Until a QFileSystemModel is set as the source,
    // the cast gives null and everything passes through.
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        // The file system model understands its own indexes, not those of the proxy.
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
            case 1:  // size
                if (files->isDir(source)) break;
                return QLocale().formattedDataSize(files->size(source));
            case 2:  // kind: Qt's own words for it are English whatever the translations
                if (files->isDir(source)) return QStringLiteral("フォルダー");
                // The suffix is what follows the last dot: "a.tar.gz" shows as "GZ ファイル".
                if (const QString suffix = files->fileInfo(source).suffix(); !suffix.isEmpty())
                    return suffix.toUpper() + QStringLiteral(" ファイル");
                return QStringLiteral("ファイル");
            case 3:  // date modified
                return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
            default:
                break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Qt's own panel, in the application's language and locale (a desktop's native panel
// follows the session's, which may be another).
void localize(QFileDialog& dialog) {
    // The option comes first because a proxy model has no effect on a native panel. The dialog is
    // the proxy's parent and deletes it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new LocalizedFileColumns(&dialog));
}

// Takes extensions without their dot: "mp3" and "wav" give "*.mp3 *.MP3 *.wav *.WAV". One without
// letters, such as "001", is listed once.
QString patterns(const std::vector<std::string>& extensions) {
    QStringList list;
    for (const auto& extension : extensions) {
        const QString lower = QString::fromStdString(extension).toLower();
        list << "*." + lower;
        if (lower.toUpper() != lower) list << "*." + lower.toUpper();
    }
    return list.join(' ');
}

std::optional<std::filesystem::path> chosenPath(const QFileDialog& dialog) {
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return std::filesystem::absolute(std::filesystem::path(files.front().toStdString()));
}

}  // namespace

// For A with "mp3" and B with "wav" the first entry is "A・B (*.mp3 *.MP3 *.wav *.WAV)", followed
// by one for A and one for B. A single type gets no combined entry, and no types give an empty
// list.
QStringList nameFilters(const std::vector<FileTypeFilter>& types) {
    QStringList filters;
    if (types.size() > 1) {
        std::vector<std::string> all;
        QStringList names;
        for (const auto& type : types) {
            all.insert(all.end(), type.extensions.begin(), type.extensions.end());
            names << QString::fromStdString(type.name);
        }
        filters << names.join(QStringLiteral("・")) + " (" + patterns(all) + ")";
    }
    for (const auto& type : types) {
        filters << QString::fromStdString(type.name) + " (" + patterns(type.extensions) + ")";
    }
    return filters;
}

// Runs the same panel as getOpenFiles() and keeps the first path; further names are dropped.
std::optional<std::filesystem::path> QtFileDialogs::getOpenFile(const OpenFileRequest& request) {
    auto chosen = getOpenFiles(request);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

std::vector<std::filesystem::path> QtFileDialogs::getOpenFiles(const OpenFileRequest& request) {
    // window_ reads as null once its window is destroyed, and the dialog then opens without a
    // parent.
    QFileDialog dialog(window_);
    dialog.setObjectName(QStringLiteral("panel.open"));
    localize(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Choosing directories takes precedence over multiple selection when a request asks for both.
    dialog.setFileMode(request.canChooseDirectories      ? QFileDialog::Directory
                       : request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
    if (!request.allowedTypes.empty()) dialog.setNameFilters(nameFilters(request.allowedTypes));
    if (dialog.exec() != QDialog::Accepted) return {};
    // Even with one selection the dialog accepts several names typed as "a.mp3" "b.mp3".
    std::vector<std::filesystem::path> chosen;
    for (const QString& file : dialog.selectedFiles()) {
        chosen.push_back(std::filesystem::absolute(std::filesystem::path(file.toStdString())));
    }
    return chosen;
}

std::optional<std::filesystem::path> QtFileDialogs::getSaveFile(const SaveFileRequest& request) {
    QFileDialog dialog(window_);
    dialog.setObjectName(QStringLiteral("panel.save"));
    localize(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.allowedTypes.empty()) {
        dialog.setNameFilters(nameFilters(request.allowedTypes));
        // A name typed without an extension gets the first one of the first type: with "txt"
        // there, "memo" comes back as "memo.txt".
        const auto& extensions = request.allowedTypes.front().extensions;
        if (!extensions.empty())
            dialog.setDefaultSuffix(QString::fromStdString(extensions.front()));
    }
    // The folder is set before the name, so that the proposed name is selected within that folder.
    if (request.directory) dialog.setDirectory(QString::fromStdString(request.directory->string()));
    dialog.selectFile(QString::fromStdString(request.proposedName));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return chosenPath(dialog);
}

}  // namespace kotovane::ui
