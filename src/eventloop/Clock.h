#pragma once
// Wall-clock time for the run: the UTC time stamps of comms.txt and the
// whole seconds of the run summary. Behind an interface so that tests can
// run on a virtual clock.

#include <cstdint>

namespace orvane {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01T00:00:00Z.
    [[nodiscard]] virtual std::int64_t utcMillis() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] std::int64_t utcMillis() const override;
};

}  // namespace orvane
