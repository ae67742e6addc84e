// SPDX-License-Identifier: MIT
// Test main for code that needs Qt's event loop but no widgets: the test itself proves it runs
// where there is no display at all.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
