// GoogleTest entry point for the Qt layer's tests: one QApplication for the
// run (the offscreen platform comes from the test's environment), and D-Bus
// addresses that lead nowhere.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "process.h"

int main(int argc, char** argv) {
    // No widget test may reach the machine's buses: both addresses lead nowhere.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillamar-test-system-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillamar-test-session-bus", 1);
    // Listing the tests (CTest's discovery) needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    }
    std::unique_ptr<QApplication> app;
    if (!listing) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // As the program ends: Qt's teardown can hang on Wayland.
    if (app) quillamar::qt::EndWithoutQtTeardown(result);
    return result;
}
