#pragma once
// The operations a run uses on its connection to the radio. RadioLink carries
// them out over the serial port or a UDP socket; tests use a fake. All are
// called on the main thread and return before the next event is handled.
// Deliveries of received bytes travel the other way, to the reply parser.

#include <cstdint>
#include <string_view>

namespace orvane {

class LinkOperations {
public:
    virtual ~LinkOperations() = default;

    // Opens and configures the selected transport. Shows its own log lines and
    // failure boxes, and always returns: a dead link shows up as time-outs.
    virtual void open() = 0;
    // True when a UDP socket exists.
    [[nodiscard]] virtual bool hasSocket() const = 0;
    // True when the serial port is open: one that could not be opened has
    // had its box and its reason, and the run does not start on it.
    [[nodiscard]] virtual bool serialPortOpen() const = 0;
    // True while the open waits for something that comes later (the radio's
    // name being looked up); the run start goes on when the link says it
    // is done (RadioLink::lookUpNamesAside).
    [[nodiscard]] virtual bool openPending() const { return false; }
    // One write on the serial port, or one datagram. Failures are not reported.
    virtual void send(const std::uint8_t* bytes, int count) = 0;
    // Throws away what the serial port holds in both directions; nothing on UDP.
    virtual void purge() = 0;
    // The serial profile of a model that takes software handshaking (XON/XOFF);
    // nothing without an open serial port.
    virtual void switchToSoftwareHandshake() = 0;
    // Closes the port and the socket and forgets the remembered UDP port and address.
    virtual void close() = 0;
};

// Where deliveries go: the reply parser, on the main thread. The bytes are
// followed by a zero byte; count may be 0.
class DeliverySink {
public:
    virtual ~DeliverySink() = default;
    virtual void handleReply(const std::uint8_t* bytes, int count) = 0;
};

}  // namespace orvane

namespace orvane {

// Where a link says that it can no longer reach the radio (a serial line
// that hung up, an adapter unplugged): the run, on the main thread. The
// reason is one line without a line end, naming the port.
class LinkLossSink {
public:
    virtual ~LinkLossSink() = default;
    virtual void linkLost(std::string_view reason) = 0;
};

}  // namespace orvane
