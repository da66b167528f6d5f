#include "ui/MainWindow.h"

#include <QApplication>
#include <QFontDatabase>

namespace kotovane::ui {

MainWindow::MainWindow(TranscribeModel& model, VideoSurfaceFactory surfaces, QWidget* parent)
    : QMainWindow(parent), content_(new Content(model, std::move(surfaces), this)) {
    setWindowTitle(QStringLiteral("Kotovane"));
    setCentralWidget(content_);
    resize(970, 650);
}

void useJapaneseFonts() {
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    for (const QString& family :
         {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP")}) {
        if (QFontDatabase::hasFamily(family) && !families.contains(family)) {
            families << family;
            break;
        }
    }
    font.setFamilies(families);
    QApplication::setFont(font);
}

}  // namespace kotovane::ui
