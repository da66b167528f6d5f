#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "runner/WindowPool.h"

namespace kotovane {
namespace {

std::vector<Word> wordsOf(std::size_t index) {
    return {{0, 1, std::to_string(index)}};
}

// However fast the workers are, none starts a window `lookahead` or more beyond the
// next one to be taken, so the work files in flight stay bounded.
TEST(WindowPool, HandsWindowsOverInOrderAndStaysWithinItsLookahead) {
    std::atomic<std::size_t> taken = 0;
    std::mutex mutex;
    std::vector<std::size_t> tooFarAhead;  // guarded by mutex
    WindowPool pool(40, 8, 3,
                    [&](std::size_t index, std::stop_token, const WindowPool::Progress&) {
                        if (index >= taken + 3) {
                            std::lock_guard lock(mutex);
                            tooFarAhead.push_back(index);
                        }
                        return wordsOf(index);
                    },
                    {});
    for (std::size_t i = 0; i < 40; ++i) {
        // Counted before the pool hears of it, so the check is never ahead of the pool.
        taken = i + 1;
        EXPECT_EQ(pool.take(i), wordsOf(i));
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(tooFarAhead.empty());
}

TEST(WindowPool, AFailedWindowIsRethrownInItsTurnAndNothingFarBeyondItStarts) {
    std::atomic<std::size_t> highest = 0;
    WindowPool pool(100, 4, 6,
                    [&](std::size_t index, std::stop_token, const WindowPool::Progress&) {
                        for (std::size_t seen = highest;
                             index > seen && !highest.compare_exchange_weak(seen, index);) {
                        }
                        if (index == 5) throw std::runtime_error("window 5");
                        return wordsOf(index);
                    },
                    {});
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(pool.take(i), wordsOf(i));
    EXPECT_THROW(
        {
            try {
                pool.take(5);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "window 5");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_LT(highest.load(), 5u + 6u);
}

TEST(WindowPool, AStopEndsAWaitingTakeAndTheWorkersInsideTheirWindows) {
    std::stop_source stop;
    std::atomic<int> stopped = 0;
    {
        WindowPool pool(
            10, 3, 5,
            [&](std::size_t index, std::stop_token token,
                const WindowPool::Progress&) -> std::vector<Word> {
                if (index == 0) return wordsOf(0);
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, token, [] { return false; });
                ++stopped;
                throw CancellationError();
            },
            stop.get_token());
        EXPECT_EQ(pool.take(0), wordsOf(0));
        std::jthread stopper([&] { stop.request_stop(); });
        EXPECT_THROW(pool.take(1), CancellationError);
    }
    EXPECT_GE(stopped.load(), 1);
}

}  // namespace
}  // namespace kotovane

namespace kotovane {
namespace {

// The owner sees how far every window in flight has got while it waits for the next
// one: three windows half done at once, before any of them is ready.
TEST(WindowPool, TakeShowsTheProgressOfTheWindowsInFlight) {
    std::mutex mutex;
    std::condition_variable_any seenAllHalfway;
    bool release = false;  // guarded by mutex
    WindowPool pool(
        3, 3, 3,
        [&](std::size_t index, std::stop_token stop, const WindowPool::Progress& progress) {
            progress(0.5);
            std::unique_lock lock(mutex);
            seenAllHalfway.wait(lock, stop, [&] { return release; });
            return wordsOf(index);
        },
        {});
    std::vector<WindowPool::Snapshot> seen;
    const auto watch = [&](const WindowPool::Snapshot& snapshot) {
        seen.push_back(snapshot);
        if (snapshot.running == 3 && snapshot.fractions == std::vector<double>{0.5, 0.5, 0.5}) {
            std::lock_guard lock(mutex);
            release = true;
            seenAllHalfway.notify_all();
        }
    };
    EXPECT_EQ(pool.take(0, watch), wordsOf(0));
    ASSERT_FALSE(seen.empty());
    for (const WindowPool::Snapshot& snapshot : seen) {
        EXPECT_LE(snapshot.fractions.size(), 3u);
        EXPECT_LE(snapshot.running, snapshot.fractions.size());
    }
    EXPECT_EQ(pool.take(1), wordsOf(1));
    EXPECT_EQ(pool.take(2), wordsOf(2));
}

}  // namespace
}  // namespace kotovane
