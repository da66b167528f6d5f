// The views need a QApplication; every test runs inside this one, on the offscreen
// platform unless another is chosen.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/MainWindow.h"

// Leak checking (sanitizer builds). The sound-server client under Qt Multimedia keeps
// its connection state until exit by design, and Qt 6.4's video widget leaves the
// backing store of its inner window behind (reachable only from GStreamer's state);
// these are the libraries' own allocations, named by the frames they are reported with.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgstreamer-1.0.so\n"
           "leak:libQt6Multimedia.so\n"
           "leak:libqoffscreen.so\n"
           "leak:QPlatformBackingStore::QPlatformBackingStore\n"
           "leak:QBackingStore::QBackingStore\n"
           "leak:QRasterPaintEngine\n"
           "leak:QImage::paintEngine\n"
           "leak:QImageData::create\n"
           "leak:QSurfaceFormat::QSurfaceFormat\n";
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    kotovane::ui::useJapaneseFonts();
    kotovane::ui::useJapaneseTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
