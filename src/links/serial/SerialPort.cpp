/*
 * Lets the notifying device open for a window object: that object's event loop becomes the
 * notification target, and a handler passes each notification on to its onSerialNotification.
 */
#include "links/serial/SerialPort.h"

namespace orvane {

SerialPort::~SerialPort() { SerialPort::close(); }

std::uint32_t SerialPort::openForWindow(const std::string& devicePath, SerialNotificationTarget* windowObject,
                                        unsigned message, std::uint32_t userValue,
                                        std::uint32_t inputQueueSize, std::uint32_t outputQueueSize)
{
    EventLoop* window = windowObject != nullptr ? &windowObject->loop() : nullptr;
    Handler handler;
    // Without a window object, the loop and the handler both stay empty, so notifications go
    // nowhere.
    if (windowObject != nullptr) {
        handler = [windowObject](unsigned m, std::uint32_t first, std::uint32_t second) {
            windowObject->onSerialNotification(m, first, second);
        };
    }
    return NotifyingSerialDevice::openForWindow(devicePath, window, std::move(handler), message, userValue,
                                                inputQueueSize, outputQueueSize);
}

}  // namespace orvane
