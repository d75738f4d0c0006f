// Finding the port: the table that "fenwo-loader ports" (and "-P ?") prints, the ports
// named after a port that is not there, and the group to join after a port that keeps
// the user out, the last ones run as an unprivileged user.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/PortText.h"
#include "platform/PortList.h"
#include "tests/support/Process.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// Tests the port texts on made-up ports first, then runs the loader program as a child process and
// compares its output with what PortTable and PortsPresentText give for the ports of this machine.
// The expected text is thus computed on the spot, which needs the set of ports to stay the same
// during a test. Loader builds the command line, and AsNobody or WithoutPorts wraps it to change
// the user or hide the ports. Tests that need such a wrapper ask the matching WhyNot function
// first and skip with its reason. kRunMs is the limit handed to Wait.
constexpr int kRunMs = 30000;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The list is taken by value, so the program can be put in front without changing the caller's.
// The result is a complete command line, which AsNobody and WithoutPorts can append to their own.
std::vector<std::string> Loader(std::vector<std::string> args) {
  args.insert(args.begin(), FENWO_LOADER_PROGRAM);
  return args;
}

// A failed listing marks the running test as failed but does not stop it, as gtest's fatal checks
// cannot be used in a function that returns a value. The caller goes on with whatever was
// collected.
std::vector<TPortInfo> PortsHere() {
  std::vector<TPortInfo> ports;
  std::string error;
  if (!ListSerialPorts(ports, error)) ADD_FAILURE() << "the ports could not be listed: " << error;
  return ports;
}

// A port with a value for all columns of the table, so that none of them is dropped when it is
// listed.
TPortInfo UsbAdapter() {
  TPortInfo port;
  port.path = "/dev/ttyUSB0";
  port.kind = TPortKind::Usb;
  port.description = "FT232R USB UART";
  port.vendorId = 0x0403;
  port.productId = 0x6001;
  port.manufacturer = "FTDI";
  port.product = "FT232R USB UART";
  port.serialNumber = "A50285BI";
  port.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  return port;
}

// The kind stays at TPortInfo's default, which the table prints as "native". For "/dev/ttyS0" the
// description becomes "ttyS0". With no slash, rfind's npos plus 1 wraps to 0 and the whole path is
// used.
TPortInfo Native(const std::string& path) {
  TPortInfo port;
  port.path = path;
  port.description = path.substr(path.rfind('/') + 1);  // what the listing says of them
  return port;
}

// ---- The texts.

TEST(PortText, TableAlignsTheColumnsAndFillsEmptyCells) {
  TPortInfo acm;
  acm.path = "/dev/ttyACM0";
  acm.kind = TPortKind::Usb;
  acm.vendorId = 0x2341;
  acm.productId = 0x0043;
  acm.product = "Uno";  // no manufacturer, no serial number, no stable name
  TPortInfo pty;
  pty.path = "/dev/pts/3";
  pty.kind = TPortKind::PseudoTerminal;
  // A column is as wide as its longest cell or heading, plus two spaces: "/dev/ttyUSB0" has 12
  // characters, so the type starts at offset 14. USB numbers are four hex digits with leading
  // zeros, 0x0043 giving 0043. The native port's description does not appear as its product.
  EXPECT_EQ(PortTable({Native("/dev/ttyS0"), UsbAdapter(), acm, pty}),
            "port          type             USB id     manufacturer  product          serial number  "
            "stable name\n"
            "/dev/ttyS0    native           -          -             -                -              -\n"
            "/dev/ttyUSB0  USB              0403:6001  FTDI          FT232R USB UART  A50285BI       "
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
            "/dev/ttyACM0  USB              2341:0043  -             Uno              -              -\n"
            "/dev/pts/3    pseudo-terminal  -          -             -                -"
            "              -\n");
}

TEST(PortText, TableShowsOnlyTheColumnsSomePortFills) {
  EXPECT_EQ(PortTable({Native("/dev/ttyS0"), Native("/dev/ttyS1")}),
            "port        type\n"
            "/dev/ttyS0  native\n"
            "/dev/ttyS1  native\n");
  // Only the description is set, and the table shows it under "product", unlike that of a native
  // port.
  TPortInfo bluetooth;
  bluetooth.path = "/dev/rfcomm0";
  bluetooth.kind = TPortKind::Bluetooth;
  bluetooth.description = "HC-05";
  EXPECT_EQ(PortTable({bluetooth}),
            "port          type       product\n"
            "/dev/rfcomm0  Bluetooth  HC-05\n");
  EXPECT_EQ(PortTable({}), "no serial ports found\n");
}

// A port that opening refuses (the one the system console is on) stays in the list, so
// that the user sees it is there, and says why it is not taken.
TEST(PortText, APortThatIsRefusedIsMarked) {
  TPortInfo console = Native("/dev/ttyS0");
  console.refusal = "the port of the system console (kernel messages go out on it), not free for the device";
  EXPECT_EQ(PortTable({console, Native("/dev/ttyS1")}),
            "port        type    note\n"
            "/dev/ttyS0  native  not taken: the port of the system console (kernel messages go out on it), not free "
            "for the device\n"
            "/dev/ttyS1  native  -\n");
  EXPECT_NE(PortsPresentText({console}).find("/dev/ttyS0 (not taken: the port of the system console"),
            std::string::npos)
      << PortsPresentText({console});
}

// The text has no line end of its own; the program adds it. A native port shows its path alone, a
// USB adapter also its manufacturer and product in brackets.
TEST(PortText, PortsPresentOnOneLine) {
  EXPECT_EQ(PortsPresentText({}), "no serial ports found; is the adapter plugged in?");
  EXPECT_EQ(PortsPresentText({Native("/dev/ttyS0")}), "ports present: /dev/ttyS0");
  EXPECT_EQ(PortsPresentText({Native("/dev/ttyS0"), UsbAdapter()}),
            "ports present: /dev/ttyS0, /dev/ttyUSB0 (FTDI FT232R USB UART)");
}

// One row: a made-up access, the parts its hint must contain and the parts it must not. The name
// becomes part of the test's name, so it has to be unique and made of letters and digits.
struct THintCase {
  const char* name;
  // Filled by position: path, owner, group, whether that group is root's, the octal mode, whether
  // this session has the group, and whether the user has been added to it.
  TDeviceAccess access;
  std::vector<std::string> says;
  std::vector<std::string> saysNot;
};

class PermissionHints : public ::testing::TestWithParam<THintCase> {};

TEST_P(PermissionHints, NameTheGroupAndWhatToDo) {
  const std::string hint = PermissionHint(GetParam().access);
  // A failure prints the missing part together with the whole hint, since one row may look for
  // several parts.
  for (const std::string& part : GetParam().says) EXPECT_TRUE(Has(hint, part)) << part << "\n" << hint;
  for (const std::string& part : GetParam().saysNot) EXPECT_FALSE(Has(hint, part)) << part << "\n" << hint;
}

// The group is suggested only if its octal digit allows both reading and writing: 0660 gives 6,
// while 0640 gives 4, reading only, and gets the same owner-only wording as 0600. newgrp is
// mentioned only to a user already added to the group, as it cannot help anyone else.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionHints,
    ::testing::Values(THintCase{"NotInTheGroup",
                                {"/dev/ttyUSB0", "root", "dialout", false, 0660, false, false},
                                {"/dev/ttyUSB0 may be opened by the group dialout (owner root, mode 0660), which "
                                 "you are not in: sudo usermod -aG dialout $USER, then log out and in"},
                                {"newgrp"}},
                      // Added to the group, but this session still has the groups it began with.
                      THintCase{"JoinedSinceTheSessionBegan",
                                {"/dev/ttyUSB0", "root", "dialout", false, 0660, false, true},
                                {"you are in the group dialout", "log out and in", "newgrp dialout"},
                                {"usermod"}},
                      THintCase{"OtherGroup",
                                {"/dev/ttyACM0", "root", "uucp", false, 0660, false, false},
                                {"the group uucp", "sudo usermod -aG uucp $USER"},
                                {"dialout"}},
                      // The group may not open it: joining it would not help.
                      THintCase{"OwnerOnly",
                                {"/dev/ttyS0", "root", "root", true, 0600, false, false},
                                {"/dev/ttyS0 may be opened only by its owner root (group root, mode 0600)"},
                                {"usermod"}},
                      THintCase{"GroupMayOnlyRead",
                                {"/dev/ttyS1", "root", "dialout", false, 0640, false, false},
                                {"only by its owner root", "group dialout, mode 0640"},
                                {"usermod"}},
                      // Never a hint to join root's own group.
                      THintCase{"RootsGroup",
                                {"/dev/ttyS2", "root", "root", true, 0660, false, false},
                                {"only by its owner root"},
                                {"usermod"}},
                      THintCase{"InTheGroupAndStillRefused",
                                {"/dev/ttyUSB0", "root", "dialout", false, 0660, true, true},
                                {"although you are in its group dialout"},
                                {"usermod", "log out"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The command.

TEST(PortsCommand, PrintsTheListingOfThisMachine) {
  TProcess p(Loader({"ports"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  // Both sides use PortTable, so this checks that the command prints the listing unchanged. The
  // layout itself is pinned by the literal tables above.
  EXPECT_EQ(p.out, PortTable(PortsHere()));
  EXPECT_EQ(p.err, "");
}

TEST(PortsCommand, AddsAPseudoTerminalNamedWithP) {
  TPseudoTerminal pty;
  std::vector<TPortInfo> expected = PortsHere();
  // The named terminal is expected as the last row, after the ports found by the listing. pty has
  // to outlive the child, which looks the path up itself.
  expected.push_back(*DescribePseudoTerminal(pty.SlavePath()));
  for (const char* option : {"-P", "--port"}) {
    TProcess p(Loader({"ports", option, pty.SlavePath()}));
    ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
    EXPECT_EQ(p.out, PortTable(expected)) << option;
    EXPECT_TRUE(Has(p.out, pty.SlavePath() + "  pseudo-terminal")) << p.out;
    EXPECT_EQ(p.err, "");
  }
}

// A listed port under another name is not listed twice.
TEST(PortsCommand, APortUnderAnotherNameIsListedOnce) {
  const std::vector<TPortInfo> ports = PortsHere();
  if (ports.empty()) GTEST_SKIP() << "no serial port listed here to name another way";
  TTempDir dir;
  // The link's name is arbitrary. The command has to follow it to ports[0] to see that the port is
  // already in the table.
  std::filesystem::create_symlink(ports[0].path, dir / "by-id-link");
  TProcess p(Loader({"ports", "-P", dir / "by-id-link"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  EXPECT_EQ(p.out, PortTable(ports));
  EXPECT_EQ(p.err, "");
}

TEST(PortsCommand, APathThatIsNoPortIsSaidSo) {
  TTempDir dir;
  // The first path does not exist. The second exists and is a character device, but no serial
  // port, so it gets another note.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "ttyUSB9", dir / "ttyUSB9: No such file or directory"},
      {"/dev/null", "/dev/null: not among the serial ports present"},
  };
  for (const auto& [path, note] : cases) {
    TProcess p(Loader({"ports", "-P", path}));
    // A path that is no port is not an error: the status stays 0, the table is printed in full and
    // the note goes to stderr alone.
    ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
    EXPECT_EQ(p.out, PortTable(PortsHere())) << path;
    EXPECT_EQ(p.err, "fenwo-loader ports: " + note + "\n");
  }
}

// "-P ?" on the run commands lists the ports and runs nothing, whatever else is given.
TEST(PortsCommand, QuestionMarkAsThePortLists) {
  TTempDir dir;
  const std::string expected = PortTable(PortsHere());
  // Several rows could not run as they stand: the first has nothing to program and the fourth has
  // the baud rate "abc". They show that the question mark is acted on before the other arguments
  // are judged. A row needs at least three words, because the failure message prints command[2].
  const std::vector<std::vector<std::string>> commands = {
      {"program", "-P", "?"},
      {"program", "-P", "?", "$FILLBYTE 2 0"},
      {"upload", "--port=?", dir / "out.hex"},
      {"upload", "-P", "?", "--simulate", "tiny13", "--baud", "abc"},
      {"ports", "-P", "?"},
  };
  for (const auto& command : commands) {
    TProcess p(Loader(command));
    ASSERT_EQ(p.Wait(kRunMs), 0) << command[0] << " " << command[2] << "\n" << p.err;
    EXPECT_EQ(p.out, expected) << command[0];
    EXPECT_EQ(p.err, "");
  }
  // The third row names an output file in this folder, so an entry here would mean that an upload
  // had got as far as writing.
  EXPECT_TRUE(dir.Entries().empty()) << "the upload ran";
}

TEST(PortsCommand, TakesNoArguments) {
  // A port has to be named with -P. As a plain argument it is refused with status 2, whether or
  // not it exists.
  TProcess extra(Loader({"ports", "/dev/ttyS0"}));
  EXPECT_EQ(extra.Wait(kRunMs), 2);
  EXPECT_TRUE(Has(extra.err, "fenwo-loader ports: takes no arguments")) << extra.err;
  // The run commands know --baud, as the row with "abc" above shows, but ports does not accept it.
  TProcess unknown(Loader({"ports", "--baud", "9600"}));
  EXPECT_EQ(unknown.Wait(kRunMs), 2);
  EXPECT_TRUE(Has(unknown.err, "unknown option '--baud'")) << unknown.err;
}

// ---- A port that would not open.

TEST(PortOpenFailure, AMissingPortNamesThePortsPresent) {
  TTempDir dir;
  const std::string expected = "fenwo-loader: " + PortsPresentText(PortsHere()) + "\n";
  // Three ways to miss: no such file, no such folder, and a folder where the port should be. The
  // system's reason may differ between them, so the error and the hint are looked for separately.
  for (const std::string& path : {dir / "ttyUSB0", dir / "missing-folder/ttyUSB0", dir.Path().string()}) {
    TProcess p(Loader({"program", "-P", path, "$FILLBYTE 2 0"}));
    ASSERT_EQ(p.Wait(kRunMs), 2) << p.err;
    EXPECT_TRUE(Has(p.err, "Cannot open the device")) << p.err;
    EXPECT_TRUE(Has(p.err, expected)) << p.err;
  }
}

// A port that is there and merely taken says nothing of other ports or of groups.
TEST(PortOpenFailure, APortHeldByAnotherGetsNoHint) {
  TPseudoTerminal pty;
  TTempDir dir;
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of the child.
  const int held = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // LOCK_NB makes the test fail at once, instead of hanging, if the lock cannot be had.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  TProcess p(Loader({"upload", "-P", pty.SlavePath(), dir / "out.hex"}));
  EXPECT_EQ(p.Wait(kRunMs), 2) << p.err;
  // The lock goes with the descriptor, so it is closed only after the program has tried the port
  // and ended.
  close(held);
  EXPECT_TRUE(Has(p.err, "Cannot open the device")) << p.err;
  EXPECT_FALSE(Has(p.err, "ports present")) << p.err;
  EXPECT_FALSE(Has(p.err, "group")) << p.err;
}

// The program run as nobody (uid 65534) with the supplementary groups given, by
// setpriv; none when the test cannot change users.
std::string WhyNotAsNobody() {
  if (geteuid() != 0) return "changing users needs root";
  if (!HaveTool("setpriv")) return "no setpriv (Debian: util-linux)";
  return {};
}

// Groups are given by number, separated by commas. setpriv wants the supplementary groups settled
// when --regid is used, and clearing them makes sure that the child does not keep a group of the
// test's own that could open the port.
std::vector<std::string> AsNobody(const std::vector<std::string>& args, const std::string& groups = {}) {
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534"};
  argv.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  for (const std::string& a : Loader(args)) argv.push_back(a);
  return argv;
}

// The program on a machine without serial ports: in a mount namespace of its own, with
// the kernel's list of terminals (/sys/class/tty) hidden under an empty folder.
std::vector<std::string> InNamespaceWithoutPorts(const std::string& then, const std::vector<std::string>& args = {}) {
  // Private propagation keeps the tmpfs mount out of the rest of the system, and it vanishes with
  // the last process in the namespace. After "&&", a failed mount means that the command does not
  // run at all, rather than running with the ports in view.
  std::vector<std::string> argv = {
      "unshare", "--mount", "--propagation", "private", "sh", "-c", "mount -t tmpfs none /sys/class/tty && " + then};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// sh -c puts the first word after its script in $0 and the others in $@, so "$0" is the loader
// program. The quotes pass "$FILLBYTE 2 0" on as one argument, unexpanded. exec lets the program
// take the shell's place.
std::vector<std::string> WithoutPorts(const std::vector<std::string>& args) {
  return InNamespaceWithoutPorts("exec \"$0\" \"$@\"", Loader(args));
}

std::string WhyNotWithoutPorts() {
  if (geteuid() != 0) return "hiding the ports needs root";
  if (!HaveTool("unshare")) return "no unshare (Debian: util-linux)";
  std::string out;
  // Tries the real mount, since even root may lack the right to it, as in many containers. The
  // folder must also list as empty, which ls -A checks with hidden names included.
  if (RunCommand(InNamespaceWithoutPorts("ls -A /sys/class/tty"), &out) != 0 || !out.empty()) {
    return "no mount namespace here to hide the ports in";
  }
  return {};
}

TEST(PortOpenFailure, NoPortsPresentAsksAboutTheAdapter) {
  if (const std::string why = WhyNotWithoutPorts(); !why.empty()) GTEST_SKIP() << why;
  TProcess ports(WithoutPorts({"ports"}));
  ASSERT_EQ(ports.Wait(kRunMs), 0) << ports.err;
  EXPECT_EQ(ports.out, "no serial ports found\n");

  // A pseudo-terminal named with -P is still there to list.
  TPseudoTerminal pty;
  TProcess named(WithoutPorts({"ports", "-P", pty.SlavePath()}));
  ASSERT_EQ(named.Wait(kRunMs), 0) << named.err;
  // Only /sys/class/tty is hidden. The terminal under /dev/pts remains, and is the single row.
  EXPECT_EQ(named.out, PortTable({*DescribePseudoTerminal(pty.SlavePath())}));

  TTempDir dir;
  TProcess p(WithoutPorts({"program", "-P", dir / "ttyUSB0", "$FILLBYTE 2 0"}));
  ASSERT_EQ(p.Wait(kRunMs), 2) << p.err;
  // One string across the line end, so that the hint must follow directly after the open error.
  EXPECT_TRUE(Has(p.err,
                  "No such file or directory\nfenwo-loader: no serial ports found; is the adapter "
                  "plugged in?\n"))
      << p.err;
}

// A port of root and the group dialout, mode 0660 (as udev makes a USB adapter's), opened
// by a user outside the group, then by one in it.
TEST(PortOpenFailure, APortOfAGroupSaysWhichAndHowToJoinIt) {
  if (const std::string why = WhyNotAsNobody(); !why.empty()) GTEST_SKIP() << why;
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout here";
  // Copied at once, because getgrnam returns a pointer to storage that a later lookup may
  // overwrite.
  const gid_t gid = dialout->gr_gid;
  TPseudoTerminal pty;
  ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, gid), 0);
  // Set explicitly, as the hint quotes the mode and the second run needs both reading and writing
  // for the group.
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0660), 0);

  TProcess outside(AsNobody({"program", "-P", pty.SlavePath(), "$FILLBYTE 2 0"}));
  ASSERT_EQ(outside.Wait(kRunMs), 2) << outside.err;
  EXPECT_TRUE(Has(outside.err, pty.SlavePath() + ": Permission denied")) << outside.err;
  EXPECT_TRUE(Has(outside.err, "fenwo-loader: " + pty.SlavePath() +
                                   " may be opened by the group dialout (owner root, mode 0660), which "
                                   "you are not in: sudo usermod -aG dialout $USER, then log out and "
                                   "in\n"))
      << outside.err;

  // In the group, the port opens and the run waits for the loader until --wait ends it.
  TProcess inside(AsNobody({"program", "-P", pty.SlavePath(), "--wait", "0.2", "$FILLBYTE 2 0"}, std::to_string(gid)));
  // Status 1 tells a run that got no answer from a port that would not open, which gives 2.
  // Nothing answers on this terminal, so --wait ends the run after 0.2 seconds.
  EXPECT_EQ(inside.Wait(kRunMs), 1) << inside.err;
  EXPECT_FALSE(Has(inside.err, "Cannot open the device")) << inside.err;
  EXPECT_FALSE(Has(inside.err, "usermod")) << inside.err;

  // Only its owner may open it: no group to join.
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0600), 0);
  // Run without the group again. With mode 0600 joining it would change nothing, so usermod must
  // be gone from the hint.
  TProcess ownerOnly(AsNobody({"program", "-P", pty.SlavePath(), "$FILLBYTE 2 0"}));
  ASSERT_EQ(ownerOnly.Wait(kRunMs), 2) << ownerOnly.err;
  EXPECT_TRUE(Has(ownerOnly.err, pty.SlavePath() + " may be opened only by its owner root")) << ownerOnly.err;
  EXPECT_FALSE(Has(ownerOnly.err, "usermod")) << ownerOnly.err;
}

}  // namespace
}  // namespace fenwo
