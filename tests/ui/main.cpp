// The views need a QApplication; every test runs inside this one, on the offscreen
// platform unless another is chosen.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    kotovane::ui::useJapaneseFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
