// The serial ports present on Linux: libserialport's listing (the kernel's terminals that
// have a device behind them, with what udev's sysfs knows of USB adapters), and the
// stable names that udev keeps in /dev/serial/by-id.

#include <libserialport.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/PortList.h"
#include "platform/SerialPort.h"

namespace fenwo {

namespace {

// Listing copies each port the library reports into a TPortInfo, resolves the links in the folder
// below to device paths, joins the two where the resolved paths are equal, and sorts last. Only a
// failure of the library's listing fails the call; a missing folder or a path that does not
// resolve just leaves stable names empty. The pseudo-terminal and same-device checks stand apart
// and go by what stat reports.
constexpr const char* kStableNameFolder = "/dev/serial/by-id";

// A text the adapter does not give arrives as null, from which a std::string must not be built.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

TPortKind KindOf(enum sp_transport transport) {
  switch (transport) {
    case SP_TRANSPORT_USB: return TPortKind::Usb;
    case SP_TRANSPORT_BLUETOOTH: return TPortKind::Bluetooth;
    case SP_TRANSPORT_NATIVE: break;
  }
  return TPortKind::Native;
}

TPortInfo InfoOf(const struct sp_port* port) {
  TPortInfo info;
  info.path = Text(sp_get_port_name(port));
  info.description = Text(sp_get_port_description(port));
  info.kind = KindOf(sp_get_port_transport(port));
  if (info.kind == TPortKind::Usb) {
    int vendor = 0;
    int product = 0;
    if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
      info.vendorId = static_cast<uint16_t>(vendor);
      info.productId = static_cast<uint16_t>(product);
    }
    info.manufacturer = Text(sp_get_port_usb_manufacturer(port));
    info.product = Text(sp_get_port_usb_product(port));
    info.serialNumber = Text(sp_get_port_usb_serial(port));
  }
  return info;
}

std::string LibraryError(enum sp_return result) {
  // Only this code has a system message behind it. The library allocates the message, so it is
  // copied before it is freed; an empty one falls through to the numbered text.
  if (result == SP_ERR_FAIL) {
    char* message = sp_last_error_message();
    std::string text = Text(message);
    sp_free_error_message(message);
    if (!text.empty()) return text;
  }
  switch (result) {
    case SP_ERR_MEM: return "out of memory";
    case SP_ERR_SUPP: return "not supported on this system";
    default: return "libserialport error " + std::to_string(static_cast<int>(result));
  }
}

}  // namespace

namespace port_list_detail {

std::vector<std::pair<std::string, std::string>> StableNamesIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> links;
  std::error_code ec;
  // With the error code nothing throws: a folder that cannot be opened gives no names, and a
  // failure midway keeps those read so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    links.push_back(it->path().string());
  }
  // Directory order is unspecified; sorting makes the link kept for a device the same on every
  // run.
  std::sort(links.begin(), links.end());
  std::vector<std::pair<std::string, std::string>> names;
  for (const std::string& link : links) {
    std::error_code linkError;
    if (!fs::is_symlink(fs::symlink_status(link, linkError)) || linkError) continue;
    const fs::path device = fs::canonical(link, linkError);
    if (linkError) continue;  // leads nowhere: the adapter has gone
    const std::string key = device.string();
    const bool known = std::any_of(names.begin(), names.end(), [&](const auto& name) { return name.first == key; });
    if (!known) names.emplace_back(key, link);
  }
  return names;
}

}  // namespace port_list_detail

bool ListSerialPorts(std::vector<TPortInfo>& ports, std::string& error) {
  ports.clear();
  error.clear();
  struct sp_port** list = nullptr;
  const enum sp_return result = sp_list_ports(&list);
  if (result != SP_OK) {
    error = LibraryError(result);
    return false;
  }
  for (struct sp_port** port = list; *port != nullptr; ++port) ports.push_back(InfoOf(*port));
  sp_free_port_list(list);

  const auto stableNames = port_list_detail::StableNamesIn(kStableNameFolder);
  for (TPortInfo& info : ports) {
    info.refusal = PortRefusal(info.path);
    std::error_code ec;
    const std::string device = std::filesystem::canonical(info.path, ec).string();
    if (ec) continue;
    for (const auto& [target, link] : stableNames) {
      if (target == device) {
        info.stableName = link;
        break;
      }
    }
  }
  SortPortsByPath(ports);
  return true;
}

bool IsPseudoTerminal(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  // Each Unix98 major covers 256 minors, so /dev/pts/300 is major 137, minor 44.
  const unsigned ma = major(st.st_rdev);
  return (ma >= 136 && ma <= 143) || ma == 3;  // Unix98 slaves, legacy BSD slaves
}

std::optional<TPortInfo> DescribePseudoTerminal(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !IsPseudoTerminal(st)) return std::nullopt;
  TPortInfo info;
  info.path = path;
  info.kind = TPortKind::PseudoTerminal;
  return info;
}

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  // A path that cannot be looked at matches nothing, not even itself.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Two nodes of one device can differ in inode, so character devices compare by device number.
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace fenwo
