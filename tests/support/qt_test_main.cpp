// Entry of the test programs that need Qt's event loop: one QApplication
// (offscreen) for the whole program, then every GoogleTest test.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
