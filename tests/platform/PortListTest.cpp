// The serial port listing: what it finds on this machine against what /dev holds, the
// order of the paths, the stable names found by their links, and the pseudo-terminals
// that only a path can name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PortList.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

std::vector<std::string> Paths(const std::vector<TPortInfo>& ports) {
  std::vector<std::string> paths;
  for (const TPortInfo& port : ports) paths.push_back(port.path);
  return paths;
}

// Whether a legacy port's UART is there, as the kernel tells it to whoever may open it.
bool LegacyPortPresent(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct s{};
  const bool present = ioctl(fd, TIOCGSERIAL, &s) == 0 && s.type != PORT_UNKNOWN;
  close(fd);
  return present;
}

TEST(PortList, ListsTheTerminalsOfThisMachineThatHaveAPort) {
  std::vector<TPortInfo> ports;
  std::string error;
  ASSERT_TRUE(ListSerialPorts(ports, error)) << error;
  EXPECT_EQ(error, "");
  for (const TPortInfo& port : ports) {
    struct stat st {};
    ASSERT_EQ(stat(port.path.c_str(), &st), 0) << port.path;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << port.path;
    EXPECT_NE(port.kind, TPortKind::PseudoTerminal) << port.path;
    if (port.path.rfind("/dev/ttyS", 0) == 0) {
      EXPECT_EQ(port.kind, TPortKind::Native) << port.path;
    }
    if (port.path.rfind("/dev/ttyUSB", 0) == 0 || port.path.rfind("/dev/ttyACM", 0) == 0) {
      EXPECT_EQ(port.kind, TPortKind::Usb) << port.path;
    }
    if (port.kind != TPortKind::Usb) {
      EXPECT_EQ(port.vendorId, 0) << port.path;
      EXPECT_EQ(port.manufacturer, "") << port.path;
    }
    if (!port.stableName.empty()) {
      EXPECT_TRUE(SameDevice(port.stableName, port.path)) << port.path;
    }
  }
  // Every legacy port with a UART behind it that this process may open is listed (this
  // machine's /dev/ttyS0, when run as root).
  const std::vector<std::string> paths = Paths(ports);
  bool sawLegacy = false;
  for (int n = 0; n < 32; ++n) {
    const std::string path = "/dev/ttyS" + std::to_string(n);
    if (!LegacyPortPresent(path)) continue;
    sawLegacy = true;
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path << " is not listed";
  }
  std::vector<TPortInfo> sorted = ports;
  SortPortsByPath(sorted);
  EXPECT_EQ(Paths(sorted), paths) << "the listing is not in the order of its paths";
  if (!sawLegacy) GTEST_SKIP() << "no legacy port this process may open: only the checks of each entry ran";
}

TEST(PortList, SortsNumberedPathsAsPeopleCountThem) {
  const std::vector<std::string> given = {"/dev/ttyUSB10", "/dev/ttyS10", "/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS1",
                                          "/dev/ttyUSB9",  "/dev/ttyS",   "COM10",        "COM2",       "/dev/ttyS02"};
  std::vector<TPortInfo> ports;
  for (const std::string& path : given) {
    TPortInfo port;
    port.path = path;
    ports.push_back(port);
  }
  SortPortsByPath(ports);
  const std::vector<std::string> expected = {"/dev/ttyACM0", "/dev/ttyS",   "/dev/ttyS1",   "/dev/ttyS02",
                                             "/dev/ttyS2",   "/dev/ttyS10", "/dev/ttyUSB9", "/dev/ttyUSB10",
                                             "COM2",         "COM10"};
  EXPECT_EQ(Paths(ports), expected);
}

// udev's by-id folder, made up: two links to one adapter, one to an adapter that has gone,
// and a file that is no link.
TEST(PortList, StableNamesAreTheLinksThatLeadToADevice) {
  TPseudoTerminal adapter;
  TPseudoTerminal other;
  TTempDir dir;
  namespace fs = std::filesystem;
  fs::create_symlink(adapter.SlavePath(), dir / "usb-FTDI_FT232R_USB_UART_B-if00-port0");
  fs::create_symlink(adapter.SlavePath(), dir / "usb-FTDI_FT232R_USB_UART_A-if00-port0");
  fs::create_symlink(other.SlavePath(), dir / "usb-Prolific_PL2303-if00-port0");
  fs::create_symlink(dir / "nothing-here", dir / "usb-gone-if00-port0");
  WriteFile(dir / "not-a-link", "x");

  const auto names = port_list_detail::StableNamesIn(dir.Path());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {fs::canonical(adapter.SlavePath()).string(), dir / "usb-FTDI_FT232R_USB_UART_A-if00-port0"},
      {fs::canonical(other.SlavePath()).string(), dir / "usb-Prolific_PL2303-if00-port0"},
  };
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(port_list_detail::StableNamesIn(dir / "no-such-folder").empty());
}

TEST(PortList, APseudoTerminalIsDescribedByItsPath) {
  TPseudoTerminal pty;
  TTempDir dir;
  std::filesystem::create_symlink(pty.SlavePath(), dir / "link");
  WriteFile(dir / "file", "x");

  const auto entry = DescribePseudoTerminal(pty.SlavePath());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->path, pty.SlavePath());
  EXPECT_EQ(entry->kind, TPortKind::PseudoTerminal);
  EXPECT_STREQ(PortKindName(entry->kind), "pseudo-terminal");
  // Under another name it is the same device, given by the name the user typed.
  const auto linked = DescribePseudoTerminal(dir / "link");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->path, dir / "link");
  EXPECT_TRUE(SameDevice(dir / "link", pty.SlavePath()));

  for (const std::string& path : {std::string("/dev/null"), dir / "file", dir / "missing", dir.Path().string()}) {
    EXPECT_FALSE(DescribePseudoTerminal(path).has_value()) << path;
  }
  TPseudoTerminal second;
  EXPECT_FALSE(SameDevice(pty.SlavePath(), second.SlavePath()));
  EXPECT_FALSE(SameDevice(pty.SlavePath(), dir / "missing"));
}

}  // namespace
}  // namespace fenwo
