#include "links/serial/SerialPortCatalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs attribute, without its line end; empty when unreadable.
std::string readAttribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// What the USB device above a tty's device says of itself: walks up from the
// tty's device (an interface, or the usb-serial port below it) to the first
// folder with an idVendor, without leaving the sysfs root.
std::string usbDescription(const fs::path& sysRoot, const fs::path& ttyDevice)
{
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(sysRoot, ec);
    fs::path at = fs::canonical(ttyDevice, ec);
    if (ec) return {};
    for (int depth = 0; depth < 8 && !at.empty() && at != root && at != at.root_path(); ++depth) {
        const std::string vendorId = readAttribute(at / "idVendor");
        if (!vendorId.empty()) {
            const std::string maker = readAttribute(at / "manufacturer");
            const std::string product = readAttribute(at / "product");
            if (!maker.empty() || !product.empty()) {
                if (maker.empty()) return product;
                if (product.empty()) return maker;
                return maker + " " + product;
            }
            return vendorId + ":" + readAttribute(at / "idProduct");
        }
        at = at.parent_path();
    }
    return {};
}

// ttyS ports exist for every UART slot the kernel reserves; only those with
// a UART behind them (type not 0) are real.
bool isRealPort(const std::string& name, const fs::path& classEntry)
{
    std::error_code error;  // an entry that cannot be looked at is no port
    if (!fs::exists(classEntry / "device", error)) return false;
    if (startsWith(name, "ttyS")) {
        const std::string type = readAttribute(classEntry / "type");
        if (type == "0") return false;
    }
    return true;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts(const SystemRoots& roots)
{
    const fs::path sys(roots.sys);
    const fs::path dev(roots.dev);
    std::map<std::string, std::string> found;  // node name -> description
    std::error_code ec;

    for (const fs::directory_entry& entry : fs::directory_iterator(sys / "class" / "tty", ec)) {
        const std::string name = entry.path().filename().string();
        if (!isRealPort(name, entry.path())) continue;
        std::error_code nodeError;
        if (!fs::exists(dev / name, nodeError)) continue;
        found[name] = usbDescription(sys, entry.path() / "device");
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dev, ec)) {
        const std::string name = entry.path().filename().string();
        if ((startsWith(name, "ttyUSB") || startsWith(name, "ttyACM")) && found.count(name) == 0)
            found[name] = {};
    }

    // Stable names: every by-id link that leads to one of the nodes.
    std::map<std::string, std::string> stableName;  // node name -> by-id path
    std::vector<fs::path> links;
    for (const fs::directory_entry& entry : fs::directory_iterator(dev / "serial" / "by-id", ec))
        links.push_back(entry.path());
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::error_code linkError;
        const fs::path target = fs::canonical(link, linkError);
        if (linkError) continue;
        const fs::path nodeDir = fs::canonical(dev, linkError);
        if (linkError || target.parent_path() != nodeDir) continue;
        const std::string name = target.filename().string();
        if (found.count(name) != 0 && stableName.count(name) == 0) stableName[name] = link.string();
    }

    std::vector<SerialPortInfo> ports;
    for (const auto& [name, description] : found) {
        SerialPortInfo port;
        port.devicePath = (dev / name).string();
        const auto stable = stableName.find(name);
        port.path = stable != stableName.end() ? stable->second : port.devicePath;
        port.description = description;
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string portDisplayText(const SerialPortInfo& port)
{
    if (port.description.empty()) return port.path;
    return port.path + " (" + port.description + ")";
}

}  // namespace orvane
