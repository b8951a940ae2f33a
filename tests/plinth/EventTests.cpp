// The in-process event that remote calls wait on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "plinth/core/Event.h"

using namespace std::chrono_literals;

namespace {

TEST(EventTest, AutoResetWakesOnceManualResetStaysSet) {
    CEvent automatic(false, false);
    EXPECT_FALSE(automatic.WaitFor(0ms));
    automatic.Set();
    EXPECT_TRUE(automatic.WaitFor(0ms));
    EXPECT_FALSE(automatic.WaitFor(0ms)) << "the wait took the signal";

    CEvent manual(true, true);
    EXPECT_TRUE(manual.WaitFor(0ms));
    EXPECT_TRUE(manual.WaitFor(0ms));
    manual.Reset();
    EXPECT_FALSE(manual.WaitFor(0ms));
}

// A waiter destroys its event as soon as the wait returns, as a remote call
// does with the event on its stack, while the signalling thread may still be
// inside Set. Under the sanitizers any touch of the destroyed event is an
// error; the rounds make the two threads meet at every point of Set.
TEST(EventTest, WaiterMayDestroyTheEventAsSoonAsItWakes) {
    constexpr int kRounds = 50000;
    std::atomic<CEvent*> handed{nullptr};
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        while (!stop.load()) {
            if (CEvent* event = handed.exchange(nullptr)) {
                event->Set();
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        const bool manual = i % 2 == 1;
        auto event = std::make_unique<CEvent>(manual, false);
        handed.store(event.get());
        if (i % 4 < 2) {
            event->Wait();
        } else {
            while (!event->WaitFor(1ms)) {
            }
        }
        event.reset();
    }
    stop.store(true);
    setter.join();
}

}  // namespace
