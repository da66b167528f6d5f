/*
 * Hands out a fixed number of windows without ever waiting for one: a file starts with the window
 * from tryAdmit, may grow through widen, and must release the whole grant it ends with.
 */
#include "batch/WindowBudget.h"

#include <algorithm>

namespace kotovane::batch {

WindowBudget::WindowBudget(unsigned windows) : total_(std::max(1u, windows)), free_(total_) {}

bool WindowBudget::tryAdmit() {
    const std::lock_guard lock(mutex_);
    if (free_ == 0) return false;
    --free_;
    return true;
}

unsigned WindowBudget::widen(unsigned granted, unsigned wanted) {
    const std::lock_guard lock(mutex_);
    if (wanted <= granted) return granted;
    // With 3 free, widening 1 to 6 adds min(5, 3) = 3 and returns 4.
    const unsigned more = std::min(wanted - granted, free_);
    free_ -= more;
    return granted + more;
}

void WindowBudget::release(unsigned granted) {
    const std::lock_guard lock(mutex_);
    free_ = std::min(total_, free_ + granted);
}

unsigned WindowBudget::free() const {
    const std::lock_guard lock(mutex_);
    return free_;
}

}  // namespace kotovane::batch
