#pragma once
// NotifyingSerialDevice: reports every port event as a message posted to the
// main thread's event loop. The message carries two 32-bit parameters: the
// first is (line errors << 16) | events, the second the user value given at
// open. The message number is the process-wide "CSerialWnd_DefaultComMsg"
// number unless the opener names another.
//
// Thread contract:
//  - openForWindow and close run on the opening (main) thread; the loop and
//    handler are fixed while the listener runs.
//  - onEvent runs on the listener thread and only posts: the handler always
//    runs on the loop's thread, in the order the events happened.
//  - Notifications posted before close may still be handled after it; the
//    handler's target must outlive the loop's pending tasks.

#include "eventloop/EventLoop.h"
#include "links/serial/ListeningSerialDevice.h"

#include <functional>

namespace orvane {

class NotifyingSerialDevice : public ListeningSerialDevice {
public:
    using Handler =
        std::function<void(unsigned message, std::uint32_t firstParam, std::uint32_t secondParam)>;

    ~NotifyingSerialDevice() override;

    // Forgets the loop and the message, then closes the layers below.
    std::uint32_t close() override;

    // Opens the device, remembers where notifications go (message 0 means
    // the registered default) and starts the listener. Any failure leaves
    // the object closed. A null window or empty handler opens a port whose
    // events go nowhere.
    [[nodiscard]] virtual std::uint32_t openForWindow(const std::string& devicePath, EventLoop* window,
                                                      Handler handler, unsigned message,
                                                      std::uint32_t userValue, std::uint32_t inputQueueSize,
                                                      std::uint32_t outputQueueSize);

    // The first parameter of a notification.
    [[nodiscard]] static std::uint32_t notificationParam(std::uint32_t events, std::uint32_t errors)
    {
        return ((errors & 0xFFFF) << 16) | (events & 0xFFFF);
    }

    [[nodiscard]] unsigned message() const { return message_; }

protected:
    void onEvent(std::uint32_t events, std::uint32_t errors) override;

private:
    EventLoop* window_ = nullptr;
    Handler handler_;
    unsigned message_ = 0;
    std::uint32_t userValue_ = 0;
};

}  // namespace orvane
