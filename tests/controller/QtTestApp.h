#pragma once

#include <QCoreApplication>

#include <memory>

namespace halvora::testing {

/// The one QCoreApplication of a test process, made on first use (GoogleTest owns main()).
inline QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "halvora-tests";
    static char* argv[] = {name, nullptr};
    static auto app = std::make_unique<QCoreApplication>(argc, argv);
    return *app;
}

} // namespace halvora::testing
