#include "links/RadioLink.h"

#include "links/LinkTexts.h"
#include "links/ethernet/EthernetDatagram.h"
#include "links/ethernet/RadioAddress.h"
#include "links/serial/PortDiagnosis.h"
#include "links/serial/SerialCodes.h"
#include "links/serial/SerialDevicePath.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace orvane {

namespace {

constexpr std::uint32_t LineBaud = 57600;
constexpr unsigned char CarriageReturn = 0x0D;
constexpr std::uint32_t RunEventMask = serial::EventEventChar | serial::EventLineError;  // 0x0082

bool inUint16Range(int value) { return value >= 0 && value <= 65535; }

// A result of the serial component in words.
std::string serialCodeText(std::uint32_t code)
{
    switch (code) {
    case serial::ErrorInvalidHandle: return "the device is not open";
    case serial::ErrorAlreadyInitialized: return "the device is open already";
    case serial::ErrorTimeout: return "timed out";
    case serial::ErrorInvalidArgument: return "a setting the device does not take";
    default: return std::strerror(static_cast<int>(code));
    }
}

}  // namespace

std::string serialFailureReason(const std::string& port, std::uint32_t code)
{
    // A terminal whose far end is gone reads as EIO, as does an adapter that
    // left the system, or ENODEV. (ENXIO shares its number with the
    // component's own "no open device", 6, which names it.)
    const bool hungUp = code == EIO || code == ENODEV;
    return texts::filledIn(hungUp ? texts::SerialHungUp : texts::SerialFailed, port.c_str(),
                           serialCodeText(code).c_str());
}

RadioLink::RadioLink(EventLoop& loop, const Settings& settings, OperatorView& view)
    : loop_(loop), settings_(settings), view_(view),
      ethernetLink_(
          loop, [this](const std::uint8_t* bytes, int count) { onDatagram(bytes, count); },
          [this](int errorNumber) { onReceiveError(errorNumber); })
{
}

RadioLink::~RadioLink()
{
    serialPort_.close();
    ethernetLink_.close();
    radioLock_.release();
}

void RadioLink::attach(DeliverySink& parser, CommsLog& commsLog, LinkLossSink* lossSink)
{
    parser_ = &parser;
    commsLog_ = &commsLog;
    lossSink_ = lossSink;
}

void RadioLink::trace(const char* source, const std::string& text)
{
    if (commsLog_ != nullptr) commsLog_->traceEvent(source, text);
}

void RadioLink::open()
{
    portProblem_.clear();
    socketProblem_.clear();
    lastSendError_ = 0;
    if (settings_.serialActive)
        openSerial();
    else if (settings_.ethernetActive)
        openEthernet();
}

void RadioLink::refusePort(const std::string& problem)
{
    // The box says only that the port cannot be used; the log says why
    // and what to do, in the words of the failure met.
    portProblem_ = problem;
    view_.appendLog(" " + portProblem_ + "\r\n");
    view_.showMessageWithReason(texts::PortNotAvailable, texts::PortNotAvailableCaption, portProblem_);
}

void RadioLink::openSerial()
{
    nameLookup_.cancel();  // an Ethernet open still waiting for its name is over
    view_.appendLog(texts::UsingSerialColon);
    view_.appendLog(texts::UsingSerial);
    view_.appendLog("\r\n");

    // A port left open by a run that did not end through close is closed
    // first, so the probe does not find it busy.
    if (serialPort_.isOpen()) serialPort_.close();

    const std::string path = serialDevicePath(settings_.comPort);
    if (SerialDevice::probe(path) != 0) {
        std::string problem = portProblemText(diagnosePort(settings_.comPort));
        if (problem.empty()) problem = settings_.comPort + ": could not be opened; try again";
        refusePort(problem);
        return;
    }
    // A port that passed the probe can still fail to open (out of
    // descriptors or threads, the device gone meanwhile) or refuse a
    // setting; a half-made port would only show up as the radio's silence.
    const std::string label = path == settings_.comPort ? path : settings_.comPort + " (" + path + ")";
    serialLabel_ = label;
    if (const std::uint32_t code =
            serialPort_.openForWindow(path, this, 0, ++serialOpenNumber_, QueueBytes, QueueBytes)) {
        serialPort_.close();
        refusePort(texts::filledIn(texts::SerialNotOpened, label.c_str(), serialCodeText(code).c_str()));
        return;
    }
    const std::pair<const char*, std::function<std::uint32_t()>> steps[] = {
        {texts::LineSettingsStep,
         [this] { return serialPort_.setup(LineBaud, 8, serial::ParityNone, serial::StopBitsOne); }},
        {texts::HandshakeStep, [this] { return serialPort_.setupHandshaking(serial::HandshakeHardware); }},
        {texts::WriteTimeoutsStep, [this] { return serialPort_.setWriteTimeouts(10, 10); }},
        {texts::EventCharStep, [this] { return serialPort_.setEventChar(CarriageReturn, false); }},
        {texts::EventMaskStep, [this] { return serialPort_.setMask(RunEventMask); }},
        {texts::PurgeStep, [this] { return serialPort_.purge(); }},
    };
    for (const auto& [what, apply] : steps) {
        if (const std::uint32_t code = apply()) {
            serialPort_.close();
            refusePort(
                texts::filledIn(texts::SerialNotSet, label.c_str(), what, serialCodeText(code).c_str()));
            return;
        }
    }
}

void RadioLink::refuseEthernet(const std::string& problem)
{
    // No socket survives a refusal, and nothing is remembered: the next
    // open tries afresh and says again why it cannot.
    nameLookup_.cancel();
    ethernetLink_.close();
    radioLock_.release();
    socketCreated_ = false;
    lastUdpPort_ = 1;
    lastIpAddress_.assign(1, ' ');
    portProblem_ = problem;
    view_.appendLog(" " + portProblem_ + "\r\n");
}

void RadioLink::openEthernet()
{
    view_.appendLog(texts::UsingEthernet);
    // The datagram carries 16 bits of passcode and the socket 16 bits of
    // port: a larger number from the settings file would silently become
    // another one.
    if (!inUint16Range(settings_.udpPort)) {
        refuseEthernet(texts::filledIn(texts::UdpPortOutOfRange, settings_.udpPort));
        return;
    }
    if (!inUint16Range(settings_.passcode)) {
        refuseEthernet(texts::filledIn(texts::PasscodeOutOfRange, settings_.passcode));
        return;
    }
    // The socket of a run that stopped before its end is still in use with
    // the same settings. Without a socket the open always tries again: the
    // settings were remembered before a creation that failed, and skipping
    // on them left the next run silent, with a port that may be free by now.
    if (socketCreated_ && settings_.udpPort == lastUdpPort_ && settings_.ipAddress == lastIpAddress_) return;
    lastUdpPort_ = settings_.udpPort;
    lastIpAddress_ = settings_.ipAddress;

    // A host name may take the resolver many seconds; the window waits for
    // it without freezing. A lookup still going is given up for this one.
    const std::string& text = settings_.ipAddress;
    if (lookupAside_ && !isBlankAddress(text) && !dottedAddress(text)) {
        nameLookup_.start(text, [this, text](const RadioAddress& answer) { nameAnswered(text, answer); });
        return;
    }
    aimAtRadio(resolveRadioAddress(text, localSubnets()));
}

void RadioLink::nameAnswered(const std::string& name, const RadioAddress& answer)
{
    aimAtRadio(judgeRadioAddress(name, answer, localSubnets()));
    if (opened_) opened_();
}

void RadioLink::refuseAddress(const std::string& problem)
{
    refuseEthernet(problem);
    view_.showAlertWithReason(texts::SocketError, problem);
}

void RadioLink::aimAtRadio(const RadioAddress& radio)
{
    // The address is judged before a socket is made: one that is no radio's
    // (this machine, a broadcast, a name that does not resolve) takes no
    // port. Nothing of the run can start without it: the operator is told
    // in a box, with the reason.
    if (!radio.problem.empty()) {
        refuseAddress(radio.problem);
        return;
    }
    // One program at a time per radio, whatever shares the port: the lock
    // is taken before anything is sent, and moves with the address when a
    // socket left from an earlier run is aimed anew.
    if (!radioLock_.holds(radio.address, settings_.udpPort)) {
        RadioLock lock;
        if (std::string held = lock.acquire(radio.address, settings_.udpPort, settings_.ipAddress, lockRoot_);
            !held.empty()) {
            refuseEthernet(held);
            return;
        }
        radioLock_ = std::move(lock);
    }

    if (!socketCreated_) {
        if (!ethernetLink_.create(settings_.udpPort)) {
            // The box keeps its number; the log says before it why, and what to do.
            portProblem_ = ethernetLink_.problem();
            radioLock_.release();  // nothing will reach the radio from this open
            view_.appendLog(" " + portProblem_ + "\r\n");
            view_.showAlertWithReason(texts::filledIn(texts::SocketCreateError, ethernetLink_.lastError()),
                                      portProblem_);
            return;
        }
        socketCreated_ = true;
    }
    if (!ethernetLink_.connectTo(radio.address, settings_.ipAddress, settings_.udpPort))
        refuseAddress(ethernetLink_.problem());
}

void RadioLink::send(const std::uint8_t* bytes, int count)
{
    if (settings_.serialActive) {
        // A packet that does not go out is answered by nothing: the run's
        // reply timer resends it and in the end says so; a port that is
        // gone is reported by its listener.
        (void)serialPort_.write(bytes, static_cast<std::size_t>(count));
        return;
    }
    if (!settings_.ethernetActive) return;
    const PacketSend sent = ethernetLink_.sendPacket(settings_.passcode, bytes, count);
    if (sent == PacketSend::TooLong) {
        view_.appendLog(texts::filledIn(texts::PacketTooLongLog, count, MaxPacketBytes));
        trace(texts::LinkSource, texts::filledIn(texts::PacketTooLongTrace, count, MaxPacketBytes));
    } else if (sent == PacketSend::Failed) {
        onSendError(ethernetLink_.lastError());
    } else {
        lastSendError_ = 0;
    }
}

void RadioLink::onSendError(int errorNumber)
{
    trace(texts::LinkSource, texts::filledIn(texts::SendErrorTrace, errorNumber));
    switch (errorNumber) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        // The radio's host refused an earlier datagram (the report goes to
        // whichever call on the socket comes first), or the way to the radio
        // is gone (a pulled cable takes its routes with it): shown as a
        // failed receive is, box and reason.
        reportSocketError(errorNumber);
        return;
    case ENOTSOCK: return;  // no socket: the open has said why
    default:
        // The run goes on and its time-outs take over; the log says why,
        // once for a run of equal failures.
        if (errorNumber == lastSendError_) return;
        lastSendError_ = errorNumber;
        socketProblem_ = ethernetLink_.failureText(errorNumber);
        view_.appendLog(" " + socketProblem_ + "\r\n");
    }
}

// Without an open port (a UDP link) there is nothing to purge, and the call
// fails harmlessly; a purge that fails on an open port leaves old bytes that
// the parser takes as a reply it does not understand.
void RadioLink::purge() { (void)serialPort_.purge(); }

// Without an open port (a UDP link) these calls fail harmlessly. A port that
// takes none of them garbles what follows, which the run sees as wrong or
// missing answers and reports as such.
void RadioLink::switchToSoftwareHandshake()
{
    (void)serialPort_.setup(LineBaud, 8, serial::ParityNone, serial::StopBitsOne);
    (void)serialPort_.setupHandshaking(serial::HandshakeSoftware);
    (void)serialPort_.setWriteTimeouts(100, 100);
    (void)serialPort_.purge();
}

void RadioLink::close()
{
    lastUdpPort_ = 1;
    lastIpAddress_.assign(1, ' ');  // one blank: no address typed in Setup equals it
    socketCreated_ = false;
    nameLookup_.cancel();  // a late answer opens nothing
    if (serialPort_.isOpen()) serialPort_.close();
    ethernetLink_.close();
    radioLock_.release();  // after the socket: nothing of this run can reach the radio any more
}

void RadioLink::onSerialNotification(unsigned /*message*/, std::uint32_t firstParam,
                                     std::uint32_t secondParam)
{
    if ((firstParam & serial::EventDeviceFailed) != 0) {
        if (secondParam == serialOpenNumber_ && serialPort_.isOpen()) onSerialDeviceFailed();
        return;
    }
    onSerialEvent(firstParam & 0xFFFF, firstParam >> 16);
}

void RadioLink::onSerialDeviceFailed()
{
    const std::string reason = serialFailureReason(serialLabel_, serialPort_.listenerResult());
    // The run traces it as the failure that ends it.
    if (lossSink_ != nullptr)
        lossSink_->linkLost(reason);
    else
        trace(texts::LinkSource, reason);
}

void RadioLink::onSerialEvent(std::uint32_t events, std::uint32_t /*errors*/)
{
    if ((events & serial::EventEventChar) == 0) return;

    std::uint8_t buffer[SerialReadBytes + 1];
    std::size_t count = 0;
    if (serialPort_.read(buffer, SerialReadBytes, &count) != serial::Success) count = 0;
    // What came beyond the read is dropped; what was written is not: a
    // packet sent after the one this answers may still be on its way.
    // A purge that fails leaves the rest for the next read: the parser says
    // what it does not understand.
    (void)serialPort_.purgeInput();
    buffer[count] = 0;
    if (parser_ != nullptr) parser_->handleReply(buffer, static_cast<int>(count));
}

void RadioLink::onDatagram(const std::uint8_t* bytes, int count)
{
    if (parser_ != nullptr) parser_->handleReply(bytes, count);
}

void RadioLink::onReceiveError(int errorNumber)
{
    trace(texts::LinkSource, texts::filledIn(texts::SocketErrorTrace, errorNumber));
    reportSocketError(errorNumber);
}

void RadioLink::reportSocketError(int errorNumber)
{
    // One box at a time: a radio that is absent bounces every datagram, and
    // each bounce must not stack another modal box.
    if (socketAlertOpen_) return;
    socketProblem_ = ethernetLink_.failureText(errorNumber);
    view_.appendLog(" " + socketProblem_ + "\r\n");
    socketAlertOpen_ = true;
    view_.showAlertWithReason(texts::SocketError, socketProblem_);
    socketAlertOpen_ = false;
}

}  // namespace orvane
