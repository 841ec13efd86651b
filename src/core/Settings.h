#pragma once
// The operator's choice of link to the radio and its parameters. One
// instance for the life of the program, owned by the shell; loaded from and
// saved to update.ini. The ignore-errors flag lives in FlashRun.

#include <string>

namespace orvane {

struct Settings {
    std::string comPort = "COM1";  // "COMn", or a device path
    std::string ipAddress = "192.168.1.123";
    int udpPort = 49152;
    int passcode = 0;
    bool serialActive = true;  // exactly one of the two is set
    bool ethernetActive = false;
};

}  // namespace orvane
