#include "links/serial/SerialDevice.h"

#include "links/serial/LineSettings.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

namespace orvane {

namespace posix = serial::posix;
using namespace serial;

namespace {

constexpr std::size_t DefaultInputCapacity = 65536;
// Bytes moved per pull; a faster stream is taken over several wake-ups, so
// the input lock is never held for long.
constexpr std::size_t PullChunk = 1024;
constexpr int MaxChunksPerPull = 4;
// The line's standard speed, for a speed the settings give no number for.
constexpr std::uint32_t StandardBaud = 57600;

// One character's time on the line: a start bit, the data bits, the parity
// bit and the stop bits at the line's speed.
std::chrono::nanoseconds characterTimeOf(const termios& t)
{
    std::uint32_t baud = baudRateOf(t);
    if (baud == 0) baud = StandardBaud;
    const int bits =
        1 + dataBitsOf(t) + ((t.c_cflag & PARENB) != 0 ? 1 : 0) + ((t.c_cflag & CSTOPB) != 0 ? 2 : 1);
    return std::chrono::nanoseconds(1'000'000'000LL * bits / baud);
}

}  // namespace

SerialDevice::~SerialDevice() { SerialDevice::close(); }

std::uint32_t SerialDevice::usableDevice() const
{
    switch (state_.load()) {
    case State::Closed: return ErrorInvalidHandle;
    case State::Failed: return failure_.load();
    case State::Open: break;
    }
    return Success;
}

std::uint32_t SerialDevice::open(const std::string& devicePath, std::uint32_t inputQueueSize,
                                 std::uint32_t /*outputQueueSize*/)
{
    setResult(Success);
    if (isOpen()) return setResult(ErrorAlreadyInitialized);

    posix::OpenedTty opened = posix::openTty(devicePath);
    if (opened.error != 0) return setResult(static_cast<std::uint32_t>(opened.error));
    const int fd = opened.fd.get();

    termios original{};
    if (const int error = posix::getAttributes(fd, original))
        return setResult(static_cast<std::uint32_t>(error));
    const termios raw = posix::rawSettings(original);
    if (const int error = posix::setAttributes(fd, raw)) return setResult(static_cast<std::uint32_t>(error));

    posix::WakeSignal syncEvent;
    posix::WakeSignal eventSignal;
    int error = syncEvent.create();
    if (error == 0) error = eventSignal.create();
    if (error != 0) {
        [[maybe_unused]] const int restored = posix::setAttributes(fd, original);
        return setResult(static_cast<std::uint32_t>(error));
    }
    [[maybe_unused]] const int exclusive = posix::setExclusive(fd, true);
    posix::requestLowLatency(fd);

    device_ = std::move(opened.fd);
    syncEvent_ = std::move(syncEvent);
    eventSignal_ = std::move(eventSignal);
    originalSettings_ = original;
    inputCapacity_ = inputQueueSize != 0 ? inputQueueSize : DefaultInputCapacity;
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        input_.clear();
        eventBits_ = 0;
        pendingEvents_ = 0;
        pendingErrors_ = 0;
        driverCountsErrors_ = posix::readLineCounters(fd, lineCounters_);
    }
    eventChar_.store(0);
    characterTime_ = characterTimeOf(raw);
    lineFreeAt_ = {};
    writePerByteMs_ = 0;
    writeConstantMs_ = 0;
    failure_.store(0);
    state_.store(State::Open);

    setMask(DefaultEventMask);
    setupReadTimeouts(ReadNonBlocking);
    return lastError();
}

std::uint32_t SerialDevice::close()
{
    setResult(Success);
    if (!isOpen()) return Success;
    const int fd = device_.get();
    // What was written goes out, the last packets of a run among them (a
    // cancel, an unlock line, a final text line, which nothing answers);
    // what came in and was not read is of no one's use any more. A failed
    // device has nothing left to send, and refuses these.
    if (state_.load() == State::Open) letOutputReachTheLine(fd);
    [[maybe_unused]] const int flushed = posix::flushQueues(fd, TCIFLUSH);
    [[maybe_unused]] const int restored = posix::setAttributes(fd, originalSettings_);
    [[maybe_unused]] const int shared = posix::setExclusive(fd, false);
    device_.reset();
    syncEvent_.reset();
    eventSignal_.reset();
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        input_.clear();
        eventBits_ = 0;
        pendingEvents_ = 0;
        pendingErrors_ = 0;
    }
    eventMask_.store(0);
    state_.store(State::Closed);
    return Success;
}

void SerialDevice::letOutputReachTheLine(int fd)
{
    using namespace std::chrono;
    const auto limit = steady_clock::now() + milliseconds(CloseDrainLimitMs);
    const posix::SendProgress progress = posix::waitUntilSent(fd, limit);
    if (progress.unsent > 0) {
        // The far end holds the line (XOFF, CTS low) beyond the bound: what
        // it would not take is let go, and the close does not wait on it
        // again inside the driver.
        [[maybe_unused]] const int flushed = posix::flushQueues(fd, TCOFLUSH);
        return;
    }
    const auto until = std::min(lineFreeAt_, limit);
    if (until > steady_clock::now()) std::this_thread::sleep_until(until);
}

void SerialDevice::noteWritten(std::size_t bytes, std::chrono::steady_clock::time_point start,
                               std::chrono::steady_clock::time_point end)
{
    if (bytes == 0) return;
    // Two views of where the bytes are, and the later end of the two: the
    // line sending them from the write's start on, after what it still had
    // to send; and an adapter holding the last of them once the driver's
    // queue emptied (when the write ended).
    const auto wire = characterTime_ * static_cast<long long>(bytes);
    const auto held = characterTime_ * static_cast<long long>(std::min(bytes, HeldBeyondTheDriverBytes));
    lineFreeAt_ = std::max(std::max(lineFreeAt_, start) + wire, end + held);
}

int SerialDevice::probe(const std::string& devicePath)
{
    const posix::OpenedTty opened = posix::openTty(devicePath);
    switch (opened.error) {
    case 0: return 0;
    case ENOENT:
    case ENODEV:
    case ENXIO: return 1;
    case EBUSY:
    case EACCES:
    case EPERM: return 2;
    default: return -1;
    }
}

std::uint32_t SerialDevice::readAttributes(termios& t)
{
    if (const std::uint32_t code = usableDevice()) return code;
    return static_cast<std::uint32_t>(posix::getAttributes(device_.get(), t));
}

std::uint32_t SerialDevice::setup(std::uint32_t baudRate, int dataBits, int parity, int stopBits)
{
    setResult(Success);
    termios t{};
    if (const std::uint32_t code = readAttributes(t)) return setResult(code);
    if (const int error = applyLineSettings(t, baudRate, dataBits, parity, stopBits)) {
        return setResult(static_cast<std::uint32_t>(error));
    }
    if (const int error = posix::setAttributes(device_.get(), t))
        return setResult(static_cast<std::uint32_t>(error));
    characterTime_ = characterTimeOf(t);
    return Success;
}

std::uint32_t SerialDevice::setEventChar(unsigned char character, bool addToMask)
{
    setResult(Success);
    // The event character is watched for here, not by the driver, so the
    // line state is only read to find out whether the device still answers.
    termios t{};
    if (const std::uint32_t code = readAttributes(t)) return setResult(code);
    eventChar_.store(character);
    if (addToMask) return setMask(getEventMask() | EventEventChar);
    return Success;
}

std::uint32_t SerialDevice::setMask(std::uint32_t events)
{
    setResult(Success);
    if (const std::uint32_t code = usableDevice()) return setResult(code);
    eventMask_.store(events);
    maskChanges_.fetch_add(1);
    eventSignal_.signal();
    return Success;
}

std::uint32_t SerialDevice::waitEvent(std::uint32_t timeoutMs)
{
    bool cancelled = false;
    return setResult(waitEventOrCancel(-1, timeoutMs, cancelled));
}

std::uint32_t SerialDevice::waitEventOrCancel(int cancelFd, std::uint32_t timeoutMs, bool& cancelled)
{
    cancelled = false;
    if (state_.load() == State::Closed) return ErrorInvalidHandle;
    const posix::Deadline deadline = posix::deadlineForTimeout(timeoutMs);
    const std::uint32_t maskChangesAtStart = maskChanges_.load();

    bool signalled = false;
    bool readable = false;  // bytes that came meanwhile end the first poll at once
    // A new wait of a working device goes straight to the poll: events that
    // others raised meanwhile came with a signal, which ends it at once. So
    // the listener, just after handing on its events, does not contend for
    // the input lock with the main thread that is taking them.
    bool look = state_.load() != State::Open;
    for (;;) {
        // Drain before looking, so that a signal given after the look still
        // wakes the poll below. Only a signal the poll reported is drained:
        // one given since stays readable and ends the next poll at once.
        if (signalled) eventSignal_.drain();
        bool room = true;
        if (look) {
            std::lock_guard<std::mutex> lock(inputMutex_);
            // Events found here are reported just below: no signal needed.
            // Bytes that came while the last events were handed on make the
            // poll below return at once, so the device is read when the poll
            // says it has bytes; a driver that counts line errors is read
            // every time, since its errors need not come with bytes.
            if (state_.load() == State::Open && (readable || driverCountsErrors_)) pullInputLocked(false);
            // Events that came with the device's last bytes are reported
            // before its failure.
            if (pendingEvents_ != 0) {
                eventBits_ |= pendingEvents_;
                pendingEvents_ = 0;
                return Success;
            }
            room = input_.size() < inputCapacity_;
        }
        const bool looked = look;
        look = true;
        if (const std::uint32_t code = usableDevice()) {
            if (!looked) continue;  // events that came before the failure are reported first
            return code;
        }
        // A new mask ends the wait as it is, with no events.
        if (maskChanges_.load() != maskChangesAtStart) return Success;

        // With the input buffer full the bytes stay with the driver, whose
        // flow control (RTS, XOFF) then holds the other end back; a read
        // that makes room wakes this wait through eventSignal_.
        const posix::InputReadiness ready =
            posix::waitForInput(device_.get(), room, eventSignal_.fd(), cancelFd, deadline);
        if (ready.timedOut) return ErrorTimeout;
        if (ready.error != 0) return static_cast<std::uint32_t>(ready.error);
        if (ready.cancelled) {
            cancelled = true;
            return Success;
        }
        signalled = ready.woken;
        readable = ready.deviceReadable;
        if (ready.deviceFailed) {
            std::lock_guard<std::mutex> lock(inputMutex_);
            if (state_.load() == State::Open) pullInputLocked(false);
            // A device that reports a hang-up but still reads "nothing yet"
            // would wake this poll at once forever; count it as failed.
            if (state_.load() == State::Open) markFailedLocked(EIO);
        }
    }
}

void SerialDevice::markFailedLocked(int error)
{
    failure_.store(static_cast<std::uint32_t>(error));
    state_.store(State::Failed);
}

void SerialDevice::pullInputLocked(bool signalEvents)
{
    const int fd = device_.get();
    std::uint32_t events = 0;
    std::uint32_t errors = 0;
    bool arrived = false;
    const unsigned char eventChar = eventChar_.load();
    std::uint8_t chunk[PullChunk];

    for (int i = 0; i < MaxChunksPerPull; ++i) {
        // Only as much as the buffer has room for: the rest waits with the
        // driver, which applies the line's flow control or counts the loss.
        const std::size_t room = inputCapacity_ - std::min(inputCapacity_, input_.size());
        if (room == 0) break;
        const std::size_t wanted = std::min(room, sizeof chunk);
        const posix::ReadOutcome got = posix::readNow(fd, chunk, wanted);
        if (got.bytes > 0) {
            arrived = true;
            events |= EventCharReceived;
            if (std::memchr(chunk, eventChar, got.bytes) != nullptr) events |= EventEventChar;
            input_.insert(input_.end(), chunk, chunk + got.bytes);
        }
        if (got.error != 0) {
            markFailedLocked(got.error);
            break;
        }
        if (got.bytes < wanted) break;
    }

    if (driverCountsErrors_) {
        LineCounters now;
        if (posix::readLineCounters(fd, now)) {
            const LineErrorReport report = lineErrorsBetween(lineCounters_, now);
            events |= report.events;
            errors |= report.errors;
            lineCounters_ = now;
        }
    }

    pendingErrors_ |= errors;
    const std::uint32_t masked = events & eventMask_.load();
    if (masked != 0) {
        pendingEvents_ |= masked;
        if (signalEvents) eventSignal_.signal();
    }
    if (arrived && readerWaiting_) syncEvent_.signal();
}

std::uint32_t SerialDevice::takeEvents()
{
    std::lock_guard<std::mutex> lock(inputMutex_);
    const std::uint32_t events = eventBits_ & eventMask_.load();
    eventBits_ = 0;
    return events;
}

std::uint32_t SerialDevice::takeLineErrors()
{
    std::lock_guard<std::mutex> lock(inputMutex_);
    const std::uint32_t errors = pendingErrors_;
    pendingErrors_ = 0;
    return errors;
}

std::uint32_t SerialDevice::setupHandshaking(int mode)
{
    setResult(Success);
    termios t{};
    if (const std::uint32_t code = readAttributes(t)) return setResult(code);
    ModemLines lines;
    if (!applyHandshaking(t, mode, lines)) return setResult(ErrorInvalidArgument);
    if (const int error = posix::setAttributes(device_.get(), t))
        return setResult(static_cast<std::uint32_t>(error));
    return setResult(static_cast<std::uint32_t>(posix::setModemLines(device_.get(), lines)));
}

std::uint32_t SerialDevice::setupReadTimeouts(int mode)
{
    setResult(Success);
    if (const std::uint32_t code = usableDevice()) return setResult(code);
    if (mode != ReadNonBlocking && mode != ReadBlocking) return setResult(ErrorInvalidArgument);
    readMode_ = mode;
    return Success;
}

std::uint32_t SerialDevice::setWriteTimeouts(std::uint32_t perByteMs, std::uint32_t constantMs)
{
    if (const std::uint32_t code = usableDevice(); code != Success) return setResult(code);
    writePerByteMs_ = perByteMs;
    writeConstantMs_ = constantMs;
    return setResult(Success);
}

std::uint32_t SerialDevice::getBaudRate()
{
    termios t{};
    if (setResult(readAttributes(t)) != Success) return 0;
    return baudRateOf(t);
}

int SerialDevice::getDataBits()
{
    termios t{};
    if (setResult(readAttributes(t)) != Success) return 0;
    return dataBitsOf(t);
}

int SerialDevice::getParity()
{
    termios t{};
    if (setResult(readAttributes(t)) != Success) return 0;
    return parityOf(t);
}

int SerialDevice::getStopBits()
{
    termios t{};
    if (setResult(readAttributes(t)) != Success) return 0;
    return stopBitsOf(t);
}

int SerialDevice::getHandshaking()
{
    termios t{};
    if (setResult(readAttributes(t)) != Success) return 0;
    return handshakingOf(t);
}

std::uint32_t SerialDevice::getEventMask()
{
    if (setResult(usableDevice()) != Success) return 0;
    return eventMask_.load();
}

unsigned char SerialDevice::getEventChar()
{
    if (setResult(usableDevice()) != Success) return 0;
    return eventChar_.load();
}

std::uint32_t SerialDevice::write(const char* text, std::size_t* written, std::uint32_t timeoutMs)
{
    return write(text, text != nullptr ? std::strlen(text) : 0, written, timeoutMs);
}

std::uint32_t SerialDevice::write(const void* data, std::size_t length, std::size_t* written,
                                  std::uint32_t timeoutMs)
{
    std::size_t ignored = 0;
    std::size_t& count = written != nullptr ? *written : ignored;
    count = 0;
    setResult(Success);
    if (const std::uint32_t code = usableDevice()) return setResult(code);

    using namespace std::chrono;
    const auto start = steady_clock::now();
    posix::Deadline writeLimit;
    if (writePerByteMs_ != 0 || writeConstantMs_ != 0) {
        writeLimit =
            start + milliseconds(static_cast<std::uint64_t>(length) * writePerByteMs_ + writeConstantMs_);
    }
    const posix::Deadline callerLimit = posix::deadlineForTimeout(timeoutMs);
    const bool callerLimitFirst = callerLimit && (!writeLimit || *callerLimit < *writeLimit);
    const posix::Deadline deadline = callerLimitFirst ? callerLimit : writeLimit;

    const int fd = device_.get();
    posix::WriteOutcome outcome =
        posix::writeUntil(fd, static_cast<const std::uint8_t*>(data), length, deadline);
    if (outcome.error != 0) {
        noteWritten(outcome.sent, start, steady_clock::now());
        return setResult(static_cast<std::uint32_t>(outcome.error));
    }
    const posix::SendProgress progress = posix::waitUntilSent(fd, deadline);
    outcome.timedOut = outcome.timedOut || progress.timedOut;
    outcome.sent -= std::min(outcome.sent, progress.unsent);
    if (outcome.timedOut && progress.unsent > 0) {
        // What the driver still holds can only be this write's (every earlier
        // one waited until sent); sent later, after a resend, it would reach
        // the radio as garbage, so an ended write takes it back.
        [[maybe_unused]] const int flushed = posix::flushQueues(fd, TCOFLUSH);
    }
    noteWritten(outcome.sent, start, steady_clock::now());
    // The caller's own time-out cancels the transfer: what went out is lost
    // to the caller. The write time-outs end it normally with a short count.
    if (outcome.timedOut && callerLimitFirst) return setResult(ErrorTimeout);
    count = outcome.sent;
    return Success;
}

std::uint32_t SerialDevice::read(void* buffer, std::size_t length, std::size_t* bytesRead,
                                 std::uint32_t timeoutMs)
{
    std::size_t ignored = 0;
    std::size_t& count = bytesRead != nullptr ? *bytesRead : ignored;
    count = 0;
    setResult(Success);
    if (state_.load() == State::Closed) return setResult(ErrorInvalidHandle);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const posix::Deadline deadline = posix::deadlineForTimeout(timeoutMs);
    std::size_t taken = 0;

    // A read that does not finish hands back what it took, so the bytes wait,
    // in order, for the next read.
    const auto giveBack = [&] {
        std::lock_guard<std::mutex> lock(inputMutex_);
        readerWaiting_ = false;
        input_.insert(input_.begin(), out, out + taken);
    };

    bool signalled = false;
    for (;;) {
        // As in the event wait: drain before looking, and only a signal the
        // poll reported.
        if (signalled) syncEvent_.drain();
        {
            std::lock_guard<std::mutex> lock(inputMutex_);
            readerWaiting_ = false;
            if (state_.load() == State::Open) pullInputLocked(true);
            const bool wasFull = input_.size() >= inputCapacity_;
            const std::size_t n = std::min(length - taken, input_.size());
            std::copy_n(input_.begin(), n, out + taken);
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
            taken += n;
            // The listener stopped watching the device while the buffer was full.
            if (wasFull && n > 0) eventSignal_.signal();
            const bool done = readMode_ == ReadNonBlocking || taken == length;
            // Bytes that arrived before a failure can still be read.
            if (done && (taken > 0 || length == 0 || state_.load() == State::Open)) {
                count = taken;
                return Success;
            }
            // Set under the lock that looked: bytes the listener moves from
            // now on wake the poll below, which no longer sees them.
            readerWaiting_ = true;
        }
        if (const std::uint32_t code = usableDevice()) {
            giveBack();
            return setResult(code);
        }

        const posix::InputReadiness ready =
            posix::waitForInput(device_.get(), true, syncEvent_.fd(), -1, deadline);
        if (ready.timedOut || ready.error != 0) {
            giveBack();
            return setResult(ready.timedOut ? ErrorTimeout : static_cast<std::uint32_t>(ready.error));
        }
        signalled = ready.woken;
        if (ready.deviceFailed) {
            std::lock_guard<std::mutex> lock(inputMutex_);
            if (state_.load() == State::Open) pullInputLocked(true);
            if (state_.load() == State::Open) markFailedLocked(EIO);
        }
    }
}

std::uint32_t SerialDevice::purge() { return purgeQueues(TCIOFLUSH); }

std::uint32_t SerialDevice::purgeInput() { return purgeQueues(TCIFLUSH); }

std::uint32_t SerialDevice::purgeQueues(int queueSelector)
{
    setResult(Success);
    if (const std::uint32_t code = usableDevice()) return setResult(code);
    std::lock_guard<std::mutex> lock(inputMutex_);
    const int error = posix::flushQueues(device_.get(), queueSelector);
    // A listener that stopped watching a full buffer looks again; one that
    // watches the device needs no wake-up (the run purges after every reply).
    if (input_.size() >= inputCapacity_) eventSignal_.signal();
    input_.clear();
    return setResult(static_cast<std::uint32_t>(error));
}

}  // namespace orvane
