/*
 * Turns each listener event into a task posted to an EventLoop. openForWindow opens the layers
 * below, stores the loop, handler, message number and user value, and then starts the listener.
 * onEvent runs on the listener thread and posts a call to the handler built from those values.
 * close stops the listener before clearing the fields it reads.
 */
#include "links/serial/NotifyingSerialDevice.h"

#include "links/serial/RegisteredMessage.h"

namespace orvane {

using namespace serial;

NotifyingSerialDevice::~NotifyingSerialDevice() { NotifyingSerialDevice::close(); }

std::uint32_t NotifyingSerialDevice::close()
{
    // The listener is stopped first, so it can no longer read what is cleared here.
    stopListener(NoTimeout);
    window_ = nullptr;
    handler_ = nullptr;
    message_ = 0;
    return ListeningSerialDevice::close();
}

std::uint32_t NotifyingSerialDevice::openForWindow(const std::string& devicePath, EventLoop* window,
                                                   Handler handler, unsigned message, std::uint32_t userValue,
                                                   std::uint32_t inputQueueSize,
                                                   std::uint32_t outputQueueSize)
{
    if (const std::uint32_t code = ListeningSerialDevice::open(devicePath, inputQueueSize, outputQueueSize)) {
        return code;
    }
    // These fields are set before startListener, so the first onEvent already sees them.
    window_ = window;
    handler_ = std::move(handler);
    message_ = message != 0 ? message : defaultComMessage();
    userValue_ = userValue;
    if (const std::uint32_t code = startListener()) {
        // This class's close, so the fields just set are cleared again too.
        close();
        return setResult(code);
    }
    return Success;
}

void NotifyingSerialDevice::onEvent(std::uint32_t events, std::uint32_t errors)
{
    if (window_ == nullptr || !handler_) return;
    // The handler and values are captured by copy, so the task never reads this object. Events
    // 0x0001 with errors 0x0002 give a first parameter of 0x00020001.
    window_->post([handler = handler_, message = message_, first = notificationParam(events, errors),
                   second = userValue_] { handler(message, first, second); });
}

}  // namespace orvane
