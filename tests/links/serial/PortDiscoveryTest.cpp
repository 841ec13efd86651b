// Port discovery against a fake sysfs and /dev tree, and the reason a port
// cannot be opened, met on real pseudo-terminals and paths.

#include "links/serial/PortDiagnosis.h"
#include "links/serial/SerialDevice.h"
#include "links/serial/SerialPortCatalog.h"

#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// FakeSystem builds a fresh temporary tree with sys, dev and proc folders and hands their paths
// over as SystemRoots, so listing and diagnosis read this tree instead of the live system; every
// test gets its own tree, and TearDown removes it.
class FakeSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer
        // ending in exactly those six characters; after success it holds the created folder's
        // name.
        std::string pattern = (fs::temp_directory_path() / "orvane-ports-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The members are filled in the order sys, dev, proc; later tests copy roots_ and point a
        // single member elsewhere to hide that part of the tree.
        roots_ = SystemRoots{(root_ / "sys").string(), (root_ / "dev").string(), (root_ / "proc").string()};

        const fs::path usb = "devices/pci0000:00/usb1";
        // A built-in UART, and an empty UART slot the kernel reserves anyway.
        ttyClass("ttyS0", "devices/platform/serial8250", "4");
        // The same driver as ttyS0 but type 0: the expected listing keeps ttyS0 (type 4) and
        // leaves ttyS1 out, so the type file decides between a real UART and an empty slot.
        ttyClass("ttyS1", "devices/platform/serial8250", "0");
        // A usb-serial adapter: the tty sits below its interface, the USB
        // device two levels up tells maker and product.
        ttyClass("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0", "");
        // The attributes go in 1-1, two folders above the tty (1-1/1-1:1.0/ttyUSB0); the expected
        // description joins manufacturer and product with one space and drops their newlines.
        write(usb / "1-1/idVendor", "0403\n");
        write(usb / "1-1/idProduct", "6001\n");
        write(usb / "1-1/manufacturer", "FTDI\n");
        write(usb / "1-1/product", "FT232R USB UART\n");
        // A CDC modem without maker and product strings.
        ttyClass("ttyACM0", usb / "1-2/1-2:1.0", "");
        // With no manufacturer or product file, the expected description falls back to
        // idVendor:idProduct, giving "2341:0043".
        write(usb / "1-2/idVendor", "2341\n");
        write(usb / "1-2/idProduct", "0043\n");
        // A virtual console: no device behind it.
        fs::create_directories(root_ / "sys/class/tty/tty0");

        // write() resolves paths against <root>/sys, so "../dev" lands in <root>/dev; the nodes
        // are empty regular files. tty0 and console get nodes but are never listed, while ttyUSB1
        // has a node and no sysfs entry and still is.
        for (const char* node : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "ttyUSB1", "tty0", "console"})
            write(fs::path("../dev") / node, "");
        fs::create_directories(root_ / "dev/serial/by-id");
        // The relative target resolves from dev/serial/by-id, so ../../ttyUSB0 reaches
        // dev/ttyUSB0; the listing then shows this stable name as the path and the real node as
        // devicePath.
        fs::create_symlink("../../ttyUSB0",
                           root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }
    void TearDown() override { fs::remove_all(root_); }

    // path relative to <root>/sys
    void write(const fs::path& path, const std::string& text)
    {
        const fs::path full = root_ / "sys" / path;
        fs::create_directories(full.parent_path());
        // The temporary stream flushes and closes at the end of this statement, so the text is on
        // disk before the next step reads it.
        std::ofstream(full) << text;
    }
    // Makes the device folder, a class/tty/<name> entry whose device link points at it, and a type
    // file only when type is non-empty; the USB ttys pass an empty type and so have none.
    void ttyClass(const std::string& name, const fs::path& device, const std::string& type)
    {
        fs::create_directories(root_ / "sys" / device);
        const fs::path entry = root_ / "sys/class/tty" / name;
        fs::create_directories(entry);
        // The link sits in sys/class/tty/<name>, so ../../.. climbs back to sys before descending
        // into device.
        fs::create_symlink(fs::path("../../..") / device, entry / "device");
        if (!type.empty()) write(fs::path("class/tty") / name / "type", type + "\n");
    }
    std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

    fs::path root_;
    SystemRoots roots_;
};

TEST_F(FakeSystem, ListsRealPortsByStableNameWithTheirDescription)
{
    // The order follows the device node rather than the shown path: sorted by path,
    // "serial/by-id/..." would come before "ttyACM0", yet it is third, between ttyS0 and ttyUSB1,
    // where ttyUSB0 belongs.
    const std::vector<SerialPortInfo> ports = listSerialPorts(roots_);
    struct Expected {
        std::string path, devicePath, description;
    };
    const std::vector<Expected> expected = {
        {dev("ttyACM0"), dev("ttyACM0"), "2341:0043"},
        {dev("ttyS0"), dev("ttyS0"), ""},
        {dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), dev("ttyUSB0"),
         "FTDI FT232R USB UART"},
        {dev("ttyUSB1"), dev("ttyUSB1"), ""},  // a node without sysfs still counts
    };
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ports[i].path, expected[i].path) << i;
        EXPECT_EQ(ports[i].devicePath, expected[i].devicePath) << i;
        EXPECT_EQ(ports[i].description, expected[i].description) << i;
    }
    // The description is added in parentheses only when it is non-empty; ports[1] is ttyS0, whose
    // description is empty, so its text is the bare path.
    EXPECT_EQ(portDisplayText(ports[2]), ports[2].path + " (FTDI FT232R USB UART)");
    EXPECT_EQ(portDisplayText(ports[1]), dev("ttyS0"));
}

// ttyUSB0 and ttyS0 keep their sysfs entries but lose their /dev nodes (and the by-id link), and
// they drop out of the listing; only ttyACM0 and ttyUSB1 remain.
TEST_F(FakeSystem, ANodeWhoseSysfsEntryIsGoneIsNotListed)
{
    // Unplugged between the sysfs scan and the look at /dev: only the node decides.
    fs::remove(root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::remove(root_ / "dev/ttyUSB0");
    fs::remove(root_ / "dev/ttyS0");
    std::vector<std::string> paths;
    for (const SerialPortInfo& port : listSerialPorts(roots_)) paths.push_back(port.path);
    EXPECT_EQ(paths, (std::vector<std::string>{dev("ttyACM0"), dev("ttyUSB1")}));
}

TEST_F(FakeSystem, WithoutSysfsOnlyUsbNodesAreFound)
{
    SystemRoots noSys = roots_;
    // With sys pointing at a missing folder, only the ttyACM and ttyUSB nodes are found in /dev:
    // ttyS0 disappears, while the by-id name still stands in ttyUSB0's place in device order.
    noSys.sys = (root_ / "no-sys").string();
    std::vector<std::string> paths;
    for (const SerialPortInfo& port : listSerialPorts(noSys)) paths.push_back(port.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         dev("ttyACM0"), dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
                         dev("ttyUSB1")}));
}

TEST_F(FakeSystem, AMissingPortListsThePortsThatExist)
{
    const PortDiagnosis d = diagnosePort("/dev/orvane-no-such-port", roots_);
    EXPECT_EQ(d.problem, PortProblem::Absent);
    EXPECT_EQ(d.error, ENOENT);
    // The Absent text appends every listed port in listing order, separated by ", ", each with its
    // description in parentheses when it has one.
    EXPECT_EQ(portProblemText(d), "/dev/orvane-no-such-port: no such device; ports present: " +
                                      dev("ttyACM0") + " (2341:0043), " + dev("ttyS0") + ", " +
                                      dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") +
                                      " (FTDI FT232R USB UART), " + dev("ttyUSB1"));

    SystemRoots empty = roots_;
    // With both sys and dev missing the listing is empty, and the text switches from the port list
    // to the plug-in advice.
    empty.sys = empty.dev = (root_ / "nothing").string();
    EXPECT_EQ(
        portProblemText(diagnosePort("/dev/orvane-no-such-port", empty)),
        "/dev/orvane-no-such-port: no such device; no serial ports were found; check that the adapter is "
        "plugged in");
}

TEST_F(FakeSystem, NamesAndPathsThatAreNoSerialPort)
{
    // ttyUSB1 exists in the fake tree but is a regular file, so diagnosis gets past "absent" and
    // reports NotASerialPort; "LPT1" is neither a path nor a COM name and fails earlier, as
    // NotAPortName.
    const std::string plainFile = dev("ttyUSB1");  // a regular file in the fake tree
    struct Case {
        std::string port;
        PortProblem problem;
        std::string text;
    };
    const Case cases[] = {
        {"LPT1", PortProblem::NotAPortName,
         "LPT1: not a port name; choose COM1 to COM15 or a device path such as /dev/ttyUSB0"},
        {plainFile, PortProblem::NotASerialPort, plainFile + ": not a serial port"},
    };
    for (const Case& c : cases) {
        const PortDiagnosis d = diagnosePort(c.port, roots_);
        EXPECT_EQ(d.problem, c.problem) << c.port;
        EXPECT_EQ(portProblemText(d), c.text);
    }
}

TEST_F(FakeSystem, HoldersAreFoundThroughProc)
{
    fs::create_directories(root_ / "proc/4711/fd");
    fs::create_directories(root_ / "proc/self");  // not a process number: skipped
    std::ofstream(root_ / "proc/4711/comm") << "minicom\n";
    // The descriptor link names the fully resolved path of the fake node, while fd 0 points at
    // /dev/null and must not count; proc/self has no fd entries and is not a number.
    fs::create_symlink(fs::canonical(dev("ttyS0")), root_ / "proc/4711/fd/3");
    fs::create_symlink("/dev/null", root_ / "proc/4711/fd/0");
    const std::vector<PortHolder> holders = findPortHolders(dev("ttyS0"), roots_).rivals;
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, 4711);
    EXPECT_EQ(holders[0].command, "minicom");
    // No fake process has a descriptor on ttyACM0, so its rival list is empty.
    EXPECT_TRUE(findPortHolders(dev("ttyACM0"), roots_).rivals.empty());
}

// Returns the first line of /proc/self/comm, the short command name the Busy text uses for this
// process, or an empty string if the file cannot be read.
std::string ownCommand()
{
    std::ifstream in("/proc/self/comm");
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(PortDiagnosis, ABusyPortNamesTheProgramHoldingIt)
{
    testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    SerialDevice holder;
    // The test process itself holds the slave through its own SerialDevice, so the expected Busy
    // text names this process's command and pid.
    ASSERT_EQ(holder.open(pty.slavePath()), 0u);

    const PortDiagnosis d = diagnosePort(pty.slavePath());
    EXPECT_EQ(d.problem, PortProblem::Busy);
    EXPECT_EQ(portProblemText(d), pty.slavePath() + ": in use by " + ownCommand() + " (pid " +
                                      std::to_string(::getpid()) + "); close it and try again");

    holder.close();
    // Once the holder closes, diagnosis finds no problem and the reason text is empty.
    EXPECT_EQ(diagnosePort(pty.slavePath()).problem, PortProblem::None);
    EXPECT_EQ(portProblemText(diagnosePort(pty.slavePath())), "");
}

TEST(PortDiagnosis, ACOMNameIsShownWithItsDevice)
{
    // COMn maps to /dev/ttyS(n-1), so COM200 gives ttyS199; with every root missing, the device is
    // Absent.
    const PortDiagnosis d =
        diagnosePort("COM200", SystemRoots{"/nonexistent", "/nonexistent", "/nonexistent"});
    EXPECT_EQ(d.devicePath, "/dev/ttyS199");
    EXPECT_EQ(d.problem, PortProblem::Absent);
    // Only the first 36 characters are compared, which ends partway through "no such device".
    EXPECT_EQ(portProblemText(d).substr(0, 36), "COM200 (/dev/ttyS199): no such devic");
}

// The user who may not open the device is told which group would let them.
TEST(PortDiagnosis, PermissionDeniedNamesTheDevicesGroup)
{
    // Becoming another user takes root; otherwise the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user (nobody) for the refused open";
    testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    // With mode 0660, only the owner and the device's group may open the slave, so the child
    // running as gid/uid 65534 is refused.
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0660), 0);
    struct stat info {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &info), 0);
    const group* g = ::getgrgid(info.st_gid);
    // getgrgid gives null when the gid has no group entry; the expected text then uses the bare
    // number.
    const std::string groupName = g != nullptr ? g->gr_name : std::to_string(info.st_gid);
    // The child's primary group becomes 65534; if the pseudo-terminal also belonged to it, the
    // open would be allowed and there would be no refusal to test.
    if (info.st_gid == 65534) GTEST_SKIP() << "the pseudo-terminal belongs to nobody's own group";

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The user switch cannot be undone, so it happens in a forked child, which diagnoses the port
    // and sends its reason text back through the pipe; _exit skips the test framework's exit
    // handling in the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string text = "cannot become nobody";
        // Supplementary groups and the gid must change before setuid, because after dropping root
        // the process can no longer change its groups.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const PortDiagnosis d = diagnosePort(pty.slavePath());
            // A wrong problem code shows up as a "not denied: " prefix in the compared text.
            text = (d.problem == PortProblem::PermissionDenied ? "" : "not denied: ") + portProblemText(d);
        }
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    // read returns 0 only when every write end is closed: the parent has closed its own, so the
    // loop ends when the child exits.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // waitpid reaps the child; its exit status is not checked, only the text it sent.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(text, pty.slavePath() + ": permission denied; the device belongs to group " + groupName +
                        ", which this user is not in: run 'sudo usermod -aG " + groupName +
                        " $USER' and log in again");
}

}  // namespace
}  // namespace orvane
