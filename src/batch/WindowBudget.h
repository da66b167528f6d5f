// The windows a batch has in flight over all its recordings: one budget of the cores
// this process may use, shared by the files that run at once and the windows of each.
#pragma once

#include <mutex>

namespace kotovane::batch {

// Threads: the batch's own thread admits files (tryAdmit); each file's worker thread
// widens and returns its own grant. mutex_ guards free_.
class WindowBudget {
  public:
    explicit WindowBudget(unsigned windows);
    unsigned total() const noexcept { return total_; }

    // Takes one window for a file about to start; false when none is free.
    bool tryAdmit();
    // Adds up to wanted - granted more windows to a grant of `granted`, as many as are
    // free; returns the new size of the grant (>= granted).
    unsigned widen(unsigned granted, unsigned wanted);
    // Returns a grant of that many windows.
    void release(unsigned granted);
    unsigned free() const;

  private:
    const unsigned total_;
    mutable std::mutex mutex_;
    unsigned free_;  // guarded by mutex_
};

}  // namespace kotovane::batch
