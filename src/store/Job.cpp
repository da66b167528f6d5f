/*
 * Turns the system clock's Unix time into fractional seconds counted from 2001.
 */
#include "store/Job.h"

#include <chrono>

namespace kotovane {

Date dateNow() {
    using namespace std::chrono;
    auto since = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
    return since.count() - kUnixOfReferenceDate;
}

}  // namespace kotovane
