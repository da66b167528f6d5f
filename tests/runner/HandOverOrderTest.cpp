#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "runner/HandOverOrder.h"

namespace kotovane {
namespace {

// Windows reach their hand-over in the order their extraction ends; each may go only
// once every window before it has gone or has ended without a hand-over (failed or
// stopped while it was extracted). After each step: the windows that have gone.
TEST(HandOverOrder, AWindowGoesOnlyOnceTheWindowsBeforeItHave) {
    struct Step {
        std::size_t window;
        bool ends = false;  // ends without a hand-over
        std::set<std::size_t> gone;
    };
    struct Case {
        std::vector<Step> steps;
        const char* why;
    };
    const std::vector<Case> cases{
        {{{0, false, {0}}, {1, false, {0, 1}}, {2, false, {0, 1, 2}}}, "extractions in order"},
        {{{3, false, {}}, {1, false, {}}, {2, false, {}}, {0, false, {0, 1, 2, 3}}},
         "the earliest window's extraction ends last"},
        {{{2, false, {}}, {1, false, {}}, {0, true, {1, 2}}}, "the earliest window fails"},
        {{{3, false, {}}, {0, false, {0}}, {2, false, {0}}, {1, true, {0, 2, 3}}},
         "a window in the middle fails"},
    };
    for (const Case& c : cases) {
        HandOverOrder order;
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::size_t> gone;  // guarded by mutex
        std::vector<std::jthread> windows;
        for (const Step& step : c.steps) {
            if (step.ends) {
                HandOverTurn(order, step.window);
            } else {
                windows.emplace_back([&, index = step.window] {
                    HandOverTurn turn(order, index);
                    turn.awaitTurn({});
                    const std::lock_guard lock(mutex);
                    gone.insert(index);
                    changed.notify_all();
                });
            }
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return gone == step.gone; });
            // Nothing more goes meanwhile.
            changed.wait_for(lock, std::chrono::milliseconds(30),
                             [&] { return gone != step.gone; });
            EXPECT_EQ(gone, step.gone) << c.why << ", after window " << step.window;
        }
        windows.clear();  // joins: every window has gone by the last step
    }
}

TEST(HandOverOrder, AStopEndsTheWaitForTheWindowsBefore) {
    HandOverOrder order;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_THROW(order.awaitTurn(2, stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace kotovane
