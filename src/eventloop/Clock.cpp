/*
 * Reads the system clock's time since the epoch and returns it in whole milliseconds.
 */
#include "eventloop/Clock.h"

#include <chrono>

namespace orvane {

std::int64_t SystemClock::utcMillis() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvane
