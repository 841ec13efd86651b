#pragma once
// ListeningSerialDevice: a SerialDevice with one listener thread per open
// port. The thread waits for port events (received bytes, the event
// character, line errors) or for the stop signal, and hands each batch of
// events in the mask to onEvent.
//
// Thread contract:
//  - The opening thread calls open, close, startListener, stopListener and
//    every SerialDevice operation except waitEvent while the listener runs.
//  - The listener thread only waits, takes the events and line errors, and
//    calls onEvent. onEvent must not block for long and must not call close,
//    stopListener or the transfers of this object.
//  - stopListener (and close, which calls it) returns only after the thread
//    has ended, so no onEvent runs after it and the device is released only
//    when nothing uses it any more.
//  - A class that implements onEvent closes the object in its own destructor:
//    by the time this class's destructor runs, its onEvent is gone.
//
// A device that fails while open (read error, hang-up) ends the listener by
// itself, which hands onEvent EventDeviceFailed once as it ends (the mask
// does not hold it back); the port stays open, reports the failure from
// every operation, and no notification comes any more.

#include "links/serial/SerialDevice.h"

#include <atomic>
#include <thread>

namespace orvane {

class ListeningSerialDevice : public SerialDevice {
public:
    ~ListeningSerialDevice() override;

    // SerialDevice::open plus the listener's stop signal.
    [[nodiscard]] std::uint32_t open(const std::string& devicePath, std::uint32_t inputQueueSize = 0,
                                     std::uint32_t outputQueueSize = 0) override;
    // Stops the listener, then releases the device.
    std::uint32_t close() override;

    // Starts the listener unless one was started already (also one that has
    // ended by itself since); 0, or the error that kept the thread from starting.
    virtual std::uint32_t startListener();
    // Signals the listener to stop and waits until it has ended. The
    // listener notices the signal at once, so the wait is always joined in
    // full: a thread left running past a time-out would still be using the
    // device. timeoutMs is therefore accepted but not needed.
    virtual std::uint32_t stopListener(std::uint32_t timeoutMs = serial::NoTimeout);

    // True from startListener until the thread has ended (by itself or stopped).
    [[nodiscard]] bool listenerRunning() const { return listenerRunning_.load(); }
    // What the last listener ended with: 0 when stopped, else the error that ended it.
    [[nodiscard]] std::uint32_t listenerResult() const { return listenerResult_.load(); }

protected:
    // Called on the listener thread for every wait that brought events in the mask.
    virtual void onEvent(std::uint32_t events, std::uint32_t errors) = 0;

private:
    void listen();

    std::thread listenerThread_;
    serial::posix::WakeSignal stopEvent_;
    std::atomic<bool> listenerRunning_{false};
    std::atomic<std::uint32_t> listenerResult_{0};
};

}  // namespace orvane
