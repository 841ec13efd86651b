#pragma once
// A middle man inside the radio's network namespace for the UDP tests: it
// owns the radio's address and port, passes the utility's datagrams to
// radio-sim (on the namespace's loopback) unchanged, and hands each answer
// of the radio to a function that decides what the utility gets instead:
// the answer, nothing, pieces of it, copies, or datagrams from another port;
// and, when asked, which of the utility's datagrams reach the radio, and how often.

#include "NetNamespace.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::e2e {

class UdpRelay {
public:
    struct Datagram {
        std::string bytes;
        bool fromOtherPort = false;  // sent from another port of the radio's address
    };
    // number counts the radio's answers from 1.
    using Tamper = std::function<std::vector<Datagram>(const std::string& answer, int number)>;
    // What reaches the radio of the utility's datagram `number` (from 1,
    // passcode included): nothing (lost), it, or copies.
    using TamperToRadio = std::function<std::vector<std::string>(const std::string& datagram, int number)>;

    // Binds the radio's address and port inside ns; radio-sim is to serve
    // radioPort on 127.0.0.1 there. Nothing (and why) when it cannot.
    [[nodiscard]] static std::unique_ptr<UdpRelay> start(const test::NetNamespace& ns, int port,
                                                         int radioPort, Tamper tamper, std::string& whyNot,
                                                         TamperToRadio toRadio = {});
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

private:
    UdpRelay() = default;
    void run();

    int facing_ = -1;   // the radio's address and port: what the utility talks to
    int other_ = -1;    // the same address, another port
    int toRadio_ = -1;  // to radio-sim on the namespace's loopback
    int radioPort_ = 0;
    Tamper tamper_;
    TamperToRadio toRadioTamper_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvane::e2e
