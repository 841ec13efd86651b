#pragma once
// The one connection between a run and the radio: the serial port or the
// UDP socket, as the settings choose. Opens the chosen transport at each run
// start, writes each packet, hands every reply to the reply parser, and
// closes at the end of the run.
//
// Thread contract: everything here runs on the main thread. The serial
// port's listener thread only posts notifications, which the port routes to
// onSerialNotification on the main thread through the event loop. A radio
// name looked up aside (lookUpNamesAside) runs on a thread of the name
// lookup's own, whose answer comes back the same way.

#include "core/OperatorView.h"
#include "core/Settings.h"
#include "eventloop/EventLoop.h"
#include "flashrun/CommsLog.h"
#include "core/LinkOperations.h"
#include "links/ethernet/EthernetLink.h"
#include "links/ethernet/NameLookup.h"
#include "links/ethernet/RadioLock.h"
#include "links/serial/SerialPort.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvane {

// Why a serial port that was working failed (code: what its listener ended
// with), naming the port; one line without a line end.
[[nodiscard]] std::string serialFailureReason(const std::string& port, std::uint32_t code);

class RadioLink final : public LinkOperations, public SerialNotificationTarget {
public:
    RadioLink(EventLoop& loop, const Settings& settings, OperatorView& view);
    ~RadioLink() override;

    // Where deliveries and trace lines go, and who learns that the link can
    // no longer reach the radio; set once the run's parts exist.
    void attach(DeliverySink& parser, CommsLog& commsLog, LinkLossSink* lossSink = nullptr);

    // LinkOperations
    void open() override;
    [[nodiscard]] bool hasSocket() const override { return socketCreated_; }
    [[nodiscard]] bool serialPortOpen() const override { return serialPort_.isOpen(); }
    [[nodiscard]] bool openPending() const override { return nameLookup_.pending(); }
    void send(const std::uint8_t* bytes, int count) override;
    void purge() override;
    void switchToSoftwareHandshake() override;
    void close() override;

    // The serial receive path.
    void onSerialEvent(std::uint32_t events, std::uint32_t errors);
    // The Ethernet receive path: one non-empty datagram, a zero byte behind it.
    void onDatagram(const std::uint8_t* bytes, int count);

    // SerialNotificationTarget
    EventLoop& loop() override { return loop_; }
    void onSerialNotification(unsigned message, std::uint32_t firstParam, std::uint32_t secondParam) override;

    // Many radios on UDP, one link each in one program: every link binds the
    // same local port number, each socket connected to its own radio, so
    // the system hands each datagram to the link of the radio that sent it.
    // A link of one radio alone keeps the port to itself.
    void shareUdpPort(bool share) { ethernetLink_.shareLocalPort(share); }

    // Where the locks that keep two programs from one network radio are
    // kept (RadioLock.h); tests give a folder of their own.
    void setLockRoot(std::string tempRoot) { lockRoot_ = std::move(tempRoot); }
    [[nodiscard]] const RadioLock& radioLock() const { return radioLock_; }

    // Radio names looked up away from the main thread (the window, which
    // must stay live): an Ethernet open whose address is a host name then
    // returns at once with openPending(), and goes on when the answer comes
    // or the lookup's time limit passes; opened is called after that, on
    // the main thread. Without it the name is looked up inside open().
    void lookUpNamesAside(std::function<void()> opened)
    {
        lookupAside_ = true;
        opened_ = std::move(opened);
    }
    // The lookup, for its resolver and time limit.
    [[nodiscard]] NameLookup& nameLookup() { return nameLookup_; }
    // The loop timer that bounds a name lookup.
    static constexpr int NameLookupTimerId = 140;

    [[nodiscard]] SerialPort& serialPort() { return serialPort_; }
    [[nodiscard]] const EthernetLink& ethernetLink() const { return ethernetLink_; }
    [[nodiscard]] int lastUdpPort() const { return lastUdpPort_; }
    [[nodiscard]] const std::string& lastIpAddress() const { return lastIpAddress_; }
    // Why the last open found the link unusable (the serial port, the
    // socket, the radio's address, the UDP port or passcode), one line
    // without a line end; empty when the link opened.
    [[nodiscard]] const std::string& portProblem() const { return portProblem_; }
    // Why the socket last failed during the run (a receive, or a send), one
    // line without a line end, as the log showed it; empty when it has not
    // failed since the last open.
    [[nodiscard]] const std::string& socketProblem() const { return socketProblem_; }

    static constexpr int SerialReadBytes = 128;
    static constexpr std::uint32_t QueueBytes = 2048;

private:
    void openSerial();
    void openEthernet();
    // Records why the port cannot be used, logs it and shows the box.
    void refusePort(const std::string& problem);
    // Records why the socket cannot be used, logs it and closes the socket.
    void refuseEthernet(const std::string& problem);
    // The radio's address cannot be used: refused, with the socket error
    // box and the reason in it.
    void refuseAddress(const std::string& problem);
    // The rest of an Ethernet open once the radio's address is known.
    void aimAtRadio(const RadioAddress& radio);
    void nameAnswered(const std::string& name, const RadioAddress& answer);
    void onReceiveError(int errorNumber);
    // The serial port's listener ended on a failed device.
    void onSerialDeviceFailed();
    void onSendError(int errorNumber);
    // Logs why the socket failed and shows the socket error box, one at a time.
    void reportSocketError(int errorNumber);
    void trace(const char* source, const std::string& text);

    EventLoop& loop_;
    const Settings& settings_;
    OperatorView& view_;
    DeliverySink* parser_ = nullptr;
    CommsLog* commsLog_ = nullptr;
    LinkLossSink* lossSink_ = nullptr;

    SerialPort serialPort_;
    EthernetLink ethernetLink_;
    RadioLock radioLock_;  // held from the open that aims the socket at the radio until close
    std::string lockRoot_ = RadioLock::DefaultTempRoot;
    bool socketCreated_ = false;
    int lastUdpPort_ = 1;
    std::string lastIpAddress_ = "0.0.0.0";
    bool socketAlertOpen_ = false;
    std::string portProblem_;
    std::string socketProblem_;
    int lastSendError_ = 0;  // the send failure the log told last, until a send succeeds
    NameLookup nameLookup_{loop_, NameLookupTimerId};
    bool lookupAside_ = false;
    std::function<void()> opened_;
    // Each open of the serial port is numbered, and its notifications carry
    // the number: one posted by a port since closed never reaches the next.
    std::uint32_t serialOpenNumber_ = 0;
    std::string serialLabel_;  // the port as the log names it
};

}  // namespace orvane
