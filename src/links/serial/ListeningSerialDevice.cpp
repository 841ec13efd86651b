/*
 * Adds one listener thread to SerialDevice. open creates a stop signal once the device is open.
 * startListener runs listen on a new thread, and stopListener raises that signal and joins the
 * thread. listen waits on the port and the stop signal's descriptor together, then hands the
 * events and line errors taken after each wake to onEvent. listenerRunning_ and listenerResult_
 * are atomics shared by the opening thread and the listener.
 */
#include "links/serial/ListeningSerialDevice.h"

namespace orvane {

using namespace serial;
namespace posix = serial::posix;

ListeningSerialDevice::~ListeningSerialDevice() { ListeningSerialDevice::close(); }

std::uint32_t ListeningSerialDevice::open(const std::string& devicePath, std::uint32_t inputQueueSize,
                                          std::uint32_t outputQueueSize)
{
    if (const std::uint32_t code = SerialDevice::open(devicePath, inputQueueSize, outputQueueSize))
        return code;
    // If the stop signal cannot be created, the device opened just before is closed again, so a
    // failed open holds nothing.
    if (const int error = stopEvent_.create()) {
        SerialDevice::close();
        return setResult(static_cast<std::uint32_t>(error));
    }
    return Success;
}

std::uint32_t ListeningSerialDevice::close()
{
    // The listener must end first: resetting the stop signal and closing the device would
    // otherwise pull both out from under a running wait.
    stopListener(NoTimeout);
    stopEvent_.reset();
    return SerialDevice::close();
}

std::uint32_t ListeningSerialDevice::startListener()
{
    // joinable stays true after the thread has ended by itself, until a join, so a listener ended
    // by an error is not restarted here.
    if (listenerThread_.joinable()) return Success;
    // A stop signal left from an earlier stopListener would end the new thread at once.
    stopEvent_.drain();
    listenerResult_.store(Success);
    // Set before the thread exists, so listenerRunning() is already true when startListener
    // returns.
    listenerRunning_.store(true);
    if (const int error = posix::startThread(listenerThread_, [this] { listen(); })) {
        listenerRunning_.store(false);
        return setResult(static_cast<std::uint32_t>(error));
    }
    return Success;
}

std::uint32_t ListeningSerialDevice::stopListener(std::uint32_t /*timeoutMs*/)
{
    if (!listenerThread_.joinable()) return Success;
    stopEvent_.signal();
    listenerThread_.join();
    return Success;
}

void ListeningSerialDevice::listen()
{
    for (;;) {
        bool stopped = false;
        // stopped is checked before the code, so a stop is never taken for a device failure.
        const std::uint32_t code = waitEventOrCancel(stopEvent_.fd(), NoTimeout, stopped);
        if (stopped) break;
        if (code != Success) {
            listenerResult_.store(code);
            setResult(code);
            // Said once, as the listener ends: the owner learns at once that
            // nothing will come any more, instead of from its time-outs.
            onEvent(EventDeviceFailed, 0);
            break;
        }
        const std::uint32_t events = takeEvents();
        const std::uint32_t errors = takeLineErrors();
        // onEvent is called only for a wake that brought events.
        if (events != 0) onEvent(events, errors);
    }
    // Stored after listenerResult_ on both ways out of the loop, so a reader that sees false also
    // sees the final result.
    listenerRunning_.store(false);
}

}  // namespace orvane
