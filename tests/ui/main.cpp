// The views need a QApplication; every test runs inside this one, on the offscreen
// platform unless another is chosen.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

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
    // A desktop-sized screen (the offscreen platform's own is 800 × 600), so that the
    // window opens at its first size.
    // Written per process: ctest runs many of them at once.
    const std::string screens = std::string(KOTOVANE_BUILD_DIR) + "/ui-offscreen-screen-" +
                                std::to_string(::getpid()) + ".json";
    if (std::FILE* file = std::fopen(screens.c_str(), "w")) {
        std::fputs(
            "{\"screens\": [{\"name\": \"desk\", \"x\": 0, \"y\": 0, \"width\": 1920, "
            "\"height\": 1080, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n",
            file);
        std::fclose(file);
    }
    // The session's locale is C, as on a desktop set up in English or none: the window
    // must read Japanese all the same.
    ::setenv("LANG", "C.UTF-8", 1);
    for (const char* name : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"}) {
        ::unsetenv(name);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen") {
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
    }
    QApplication application(argc, argv);
    std::remove(screens.c_str());
    kotovane::ui::useJapaneseFonts();
    kotovane::ui::useJapaneseTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
