// The views need a QApplication; every test runs inside this one, on the offscreen
// platform unless another is chosen.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/MainWindow.h"

// Leak checking (sanitizer builds): the sound-server client under Qt Multimedia keeps
// its connection state until exit by design.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n";
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    kotovane::ui::useJapaneseFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
