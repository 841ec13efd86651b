#pragma once
// SerialDevice: one open serial device, its line configuration, and reads,
// writes and event waits with optional time-outs. The lowest of the four
// layers of the serial-port component (SerialDevice, ListeningSerialDevice,
// NotifyingSerialDevice, SerialPort).
//
// The device is a terminal in raw mode on a non-blocking descriptor. Received
// bytes are moved, in order, from the descriptor into the object's input
// buffer by whichever thread gets there first (the listener, or a read);
// moving them is also where the event bits are raised: 0x0001 for any
// arrival, 0x0002 for an arrival that holds the event character, and the
// line-error and break bits where the driver counts such errors.
//
// Thread contract:
//  - The opening thread (in the program, the main thread) calls every
//    operation: open, close, configuration, read, write, purge.
//  - While a listener runs (ListeningSerialDevice), the listener thread is
//    the only caller of the event wait, takeEvents and takeLineErrors; the
//    opening thread must not call waitEvent then.
//  - lastError() may be read from either thread; it holds the result of the
//    most recent operation of either.
//  - close() must not run while another thread is inside an operation; the
//    upper layers stop their listener before the device is released.
//
// Result codes: 0, ErrorInvalidHandle (6) without an open device,
// ErrorAlreadyInitialized (1247), ErrorTimeout (1460), ErrorInvalidArgument
// (0x80070057), or the errno value of the failed system call. A device that
// failed while open (unplugged adapter, hung-up pseudo-terminal) stays "open"
// until closed, and every operation that needs it reports the failure.

#include "links/serial/PosixTty.h"
#include "links/serial/SerialCodes.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <termios.h>

namespace orvane {

class SerialDevice {
public:
    SerialDevice() = default;
    virtual ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the device for reading and writing, exclusively (a second opener
    // is refused with EBUSY), in raw mode; then the event mask 0x00C1 and
    // non-blocking reads. inputQueueSize bounds the input buffer (0: a
    // default); when it is full, further bytes wait in the driver, whose flow
    // control then holds the other end back. The kernel keeps its own output
    // queue, so outputQueueSize is accepted and not needed. A failed open
    // leaves the object closed.
    [[nodiscard]] virtual std::uint32_t open(const std::string& devicePath, std::uint32_t inputQueueSize = 0,
                                             std::uint32_t outputQueueSize = 0);
    // Lets what was written reach the line, discards unread input, restores
    // the line settings found at open and releases the device. The wait is
    // bounded (CloseDrainLimitMs): first until the driver's output queue is
    // empty, then for the characters' own time on the wire, counted from
    // the writes at the line's speed (a pseudo-terminal reports an empty
    // queue while its bytes are still on their way, and a USB adapter holds
    // bytes the driver no longer counts). Output that a far end holds up
    // (XOFF, CTS low) past the bound is discarded, so close never hangs on
    // it. Closing a closed object is harmless.
    virtual std::uint32_t close();

    // The longest close waits for written bytes to reach the line.
    static constexpr int CloseDrainLimitMs = 1000;
    // Bytes a USB adapter may still hold once the driver's queue is empty:
    // its chip's buffer and a transfer on its way.
    static constexpr std::size_t HeldBeyondTheDriverBytes = 512;

    // Baud rate, data bits (5-8), parity code (0-4), stop-bit code (0-2); the
    // XON/XOFF characters become 0x11/0x13; handshaking is left alone.
    [[nodiscard]] virtual std::uint32_t setup(std::uint32_t baudRate, int dataBits, int parity, int stopBits);
    // The character whose arrival raises EventEventChar; with addToMask the
    // bit joins the event mask.
    virtual std::uint32_t setEventChar(unsigned char character, bool addToMask);
    // Which events are recorded and reported. Setting it ends an event wait
    // in progress (with no events), as a way to release a waiting thread.
    virtual std::uint32_t setMask(std::uint32_t events);
    // Waits until an event in the mask has happened, for at most timeoutMs;
    // the events go to the bits that takeEvents() returns.
    virtual std::uint32_t waitEvent(std::uint32_t timeoutMs = serial::NoTimeout);
    // Mode 0 none, 1 hardware (RTS/CTS, DTR and RTS raised), 2 software (XOFF
    // sent when our input fills; XON/XOFF from the other end arrive as data).
    // Another mode gives ErrorInvalidArgument and changes nothing.
    virtual std::uint32_t setupHandshaking(int mode);
    // Mode 0: a read returns at once with what has arrived. Mode 1: a read
    // returns when the requested count has arrived.
    virtual std::uint32_t setupReadTimeouts(int mode);

    // Queries of the current state; 0 (and code 6) when closed.
    [[nodiscard]] virtual std::uint32_t getBaudRate();
    [[nodiscard]] virtual int getDataBits();
    [[nodiscard]] virtual int getParity();
    [[nodiscard]] virtual int getStopBits();
    [[nodiscard]] virtual int getHandshaking();
    [[nodiscard]] virtual std::uint32_t getEventMask();
    [[nodiscard]] virtual unsigned char getEventChar();

    // Writes a zero-terminated text without its terminator.
    virtual std::uint32_t write(const char* text, std::size_t* written = nullptr,
                                std::uint32_t timeoutMs = serial::NoTimeout);
    // Writes until all bytes are on the line or a time-out ends the write.
    // The write time-outs (setWriteTimeouts) end it with 0 and what was sent
    // by then; a shorter timeoutMs ends it with ErrorTimeout and a count of 0.
    // Bytes of an ended write that the driver still holds are discarded.
    virtual std::uint32_t write(const void* data, std::size_t length, std::size_t* written = nullptr,
                                std::uint32_t timeoutMs = serial::NoTimeout);
    // Takes received bytes in order, at most length. In read mode 1 waits for
    // length bytes for at most timeoutMs (ErrorTimeout and a count of 0 when
    // they do not come; the bytes that did come stay for the next read).
    virtual std::uint32_t read(void* buffer, std::size_t length, std::size_t* bytesRead = nullptr,
                               std::uint32_t timeoutMs = serial::NoTimeout);

    // Opens the device as open() does and releases it at once: 0 available,
    // 1 no such device, 2 in use or access denied, -1 any other failure.
    [[nodiscard]] static int probe(const std::string& devicePath);

    [[nodiscard]] bool isOpen() const { return state_.load() != State::Closed; }
    [[nodiscard]] std::uint32_t lastError() const { return lastError_.load(); }

    // A write of n bytes then ends after at most n * perByteMs + constantMs
    // (both 0: no limit). A result code as every operation gives: not 0 when
    // no usable device is open.
    std::uint32_t setWriteTimeouts(std::uint32_t perByteMs, std::uint32_t constantMs);
    // Throws away what the kernel holds in both directions and the bytes
    // already moved into the input buffer.
    std::uint32_t purge();
    // Throws away received bytes only, the kernel's and the input buffer's;
    // what was written still goes out.
    std::uint32_t purgeInput();
    // The events of the last completed wait that are in the mask; clears them.
    std::uint32_t takeEvents();

protected:
    // The event wait, ended early when cancelFd becomes readable (cancelled
    // is then true and the result 0). Used by the listener; unlike waitEvent
    // it leaves lastError alone, so that a listener waiting in the background
    // does not wipe out the result of the opening thread's last operation.
    std::uint32_t waitEventOrCancel(int cancelFd, std::uint32_t timeoutMs, bool& cancelled);
    // The line-error flags gathered since the last call; clears them.
    std::uint32_t takeLineErrors();

    std::uint32_t setResult(std::uint32_t code)
    {
        lastError_.store(code);
        return code;
    }

private:
    enum class State { Closed, Open, Failed };

    // 0 when a working device is open, else the code every operation gives.
    [[nodiscard]] std::uint32_t usableDevice() const;
    // Moves what the descriptor holds into the input buffer and raises the
    // events; inputMutex_ must be held. Marks the device failed on a
    // read error or hang-up. signalEvents wakes the event wait for the
    // events raised; the wait itself, which looks at them next, passes false.
    void pullInputLocked(bool signalEvents);
    void markFailedLocked(int error);
    std::uint32_t readAttributes(termios& t);
    // Counts the wire time of `bytes` written from `start` to `end`.
    void noteWritten(std::size_t bytes, std::chrono::steady_clock::time_point start,
                     std::chrono::steady_clock::time_point end);
    // The bounded wait of close for written bytes to reach the line.
    void letOutputReachTheLine(int fd);
    // TCIOFLUSH or TCIFLUSH, and the input buffer emptied.
    std::uint32_t purgeQueues(int queueSelector);

    std::atomic<std::uint32_t> lastError_{0};
    serial::posix::Fd device_;
    std::atomic<State> state_{State::Closed};
    std::atomic<std::uint32_t> failure_{0};  // the error that made the device fail
    std::uint32_t eventBits_ = 0;            // guarded by inputMutex_
    std::atomic<std::uint32_t> eventMask_{0};
    std::atomic<std::uint32_t> maskChanges_{0};  // counts setMask calls, which end an event wait

    // Signalled when bytes join the input buffer while a blocking read waits
    // (readerWaiting_): wakes it even when the listener moved the bytes.
    serial::posix::WakeSignal syncEvent_;
    // Signalled when events are recorded or the mask changes: completes an event wait.
    serial::posix::WakeSignal eventSignal_;

    std::mutex inputMutex_;
    std::deque<std::uint8_t> input_;  // guarded by inputMutex_
    std::size_t inputCapacity_ = 0;
    std::uint32_t pendingEvents_ = 0;    // guarded by inputMutex_
    std::uint32_t pendingErrors_ = 0;    // guarded by inputMutex_
    bool readerWaiting_ = false;         // guarded by inputMutex_
    bool driverCountsErrors_ = false;    // guarded by inputMutex_
    serial::LineCounters lineCounters_;  // guarded by inputMutex_

    std::atomic<unsigned char> eventChar_{0};
    int readMode_ = serial::ReadNonBlocking;
    // The time one character takes on the line at its settings, and when
    // the last byte written will have left it, as far as the writes tell.
    std::chrono::nanoseconds characterTime_{0};
    std::chrono::steady_clock::time_point lineFreeAt_{};
    std::uint32_t writePerByteMs_ = 0;
    std::uint32_t writeConstantMs_ = 0;
    termios originalSettings_{};
};

}  // namespace orvane
