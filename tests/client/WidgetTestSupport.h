#pragma once
// What the widget tests share: one Qt application for the test process (the
// browser engine's scheme registered before it), private XDG folders, a
// message recorder and a wait that keeps the event loop running.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "plinth/core/MessageBox.h"
#include "tests/support/MessageRecorder.h"

namespace zel_test {

// The temporary folder that XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR point into for this test process.
const std::string& TestRoot();

// Runs the event loop until the condition holds or the time is up; returns
// the condition's last value.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout_ms) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets posted events run for a while.
inline void Pump(int ms = 50) {
    WaitUntil([] { return false; }, ms);
}

using zel_test::CMessageRecorder;

}  // namespace zel_test
