#pragma once
// SerialPort: the serial port the program instantiates. It opens for the
// main window's object, whose event loop receives the notifications and
// whose onSerialNotification handles them on the main thread.
//
// Thread contract: as NotifyingSerialDevice; the target's
// onSerialNotification always runs on the thread of the target's loop.

#include "links/serial/NotifyingSerialDevice.h"

namespace orvane {

// What the port needs of the main window: its event loop and the handler of
// the notification message.
class SerialNotificationTarget {
public:
    virtual EventLoop& loop() = 0;
    virtual void onSerialNotification(unsigned message, std::uint32_t firstParam,
                                      std::uint32_t secondParam) = 0;

protected:
    ~SerialNotificationTarget() = default;
};

class SerialPort : public NotifyingSerialDevice {
public:
    ~SerialPort() override;

    using NotifyingSerialDevice::openForWindow;
    // Opens for the window object (none: notifications go nowhere); message 0
    // is the registered "CSerialWnd_DefaultComMsg" number.
    [[nodiscard]] virtual std::uint32_t
    openForWindow(const std::string& devicePath, SerialNotificationTarget* windowObject, unsigned message,
                  std::uint32_t userValue, std::uint32_t inputQueueSize, std::uint32_t outputQueueSize);
};

}  // namespace orvane
