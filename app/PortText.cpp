#include "app/PortText.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/PathParts.h"

namespace fenwo {

namespace {

// Empty for a port that is not USB or has both ids zero, which lets PortTable drop the column or
// show a dash.
std::string UsbIds(const TPortInfo& port) {
  if (port.kind != TPortKind::Usb || (port.vendorId == 0 && port.productId == 0)) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", port.vendorId, port.productId);
  return text;
}

std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

// A failed listing becomes part of the text, so a hint about one port still reaches the user.
std::string ListedPortsPresent() {
  std::vector<TPortInfo> ports;
  std::string error;
  if (!ListSerialPorts(ports, error)) return "the serial ports could not be listed: " + error;
  return PortsPresentText(ports);
}

}  // namespace

std::string PortDescription(const TPortInfo& port) {
  if (!port.product.empty()) return port.product;
  // The name after the last slash, on either system ("ttyS0"; "COM3" as it is).
  if (port.description == BaseName(port.path, false)) return std::string();
  return port.description;
}

std::string PortTable(const std::vector<TPortInfo>& ports) {
  if (ports.empty()) return std::string(kNoPortsText) + "\n";
  const std::vector<std::string> heading = {"port",    "type",          "USB id",      "manufacturer",
                                            "product", "serial number", "stable name", "note"};
  std::vector<std::vector<std::string>> rows;
  for (const TPortInfo& port : ports) {
    rows.push_back({port.path, PortKindName(port.kind), UsbIds(port), port.manufacturer, PortDescription(port),
                    port.serialNumber, port.stableName, port.refusal.empty() ? "" : "not taken: " + port.refusal});
  }
  // The port and its type always; any other column where some port fills it.
  std::vector<size_t> columns;
  for (size_t c = 0; c < heading.size(); ++c) {
    const bool filled = std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return !row[c].empty(); });
    if (c < 2 || filled) columns.push_back(c);
  }
  for (auto& row : rows) {
    for (size_t c : columns)
      if (row[c].empty()) row[c] = "-";
  }
  std::vector<size_t> widths(heading.size(), 0);
  for (size_t c : columns) {
    widths[c] = heading[c].size();
    for (const auto& row : rows) widths[c] = std::max(widths[c], row[c].size());
  }
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t k = 0; k < columns.size(); ++k) {
      const size_t c = columns[k];
      text += cells[c];
      if (k + 1 < columns.size()) text += std::string(widths[c] - cells[c].size() + 2, ' ');
    }
    return text + "\n";
  };
  std::string table = line(heading);
  for (const auto& row : rows) table += line(row);
  return table;
}

std::string PortsPresentText(const std::vector<TPortInfo>& ports) {
  if (ports.empty()) return std::string(kNoPortsText) + "; is the adapter plugged in?";
  std::string text = "ports present: ";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) text += ", ";
    text += ports[i].path;
    std::string words = ports[i].manufacturer;
    const std::string description = PortDescription(ports[i]);
    if (!description.empty()) words += (words.empty() ? "" : " ") + description;
    if (!words.empty()) text += " (" + words + ")";
    if (!ports[i].refusal.empty()) text += " (not taken: " + ports[i].refusal + ")";
  }
  return text;
}

std::string PermissionHint(const TDeviceAccess& a) {
  // The group needs both read and write: 0660 passes, 0640 leaves 040 and does not.
  const bool groupMayOpen = (a.mode & 060u) == 060u && !a.groupIsRoot;
  const std::string mode = "mode " + Octal(a.mode);
  // A process gets its groups at login, so a membership added later shows in the database but not
  // here. This case must come before the next, which would tell a member to join.
  if (groupMayOpen && !a.inGroupNow && a.listedInGroup) {
    return "you are in the group " + a.group + ", which may open " + a.path +
           ", but this session began before you joined it: log out and in (or start a shell in "
           "the group with: newgrp " +
           a.group + ")";
  }
  if (groupMayOpen && !a.inGroupNow) {
    return a.path + " may be opened by the group " + a.group + " (owner " + a.owner + ", " + mode +
           "), which you are not in: sudo usermod -aG " + a.group + " $USER, then log out and in";
  }
  if (groupMayOpen) {
    return a.path + " refused you although you are in its group " + a.group + " (owner " + a.owner + ", " + mode +
           "): an access list or a security module keeps you out";
  }
  // Left for a group that lacks read or write, or that is root's.
  return a.path + " may be opened only by its owner " + a.owner + " (group " + a.group + ", " + mode + "): run as " +
         a.owner + ", or have a udev rule give the port to a group you join, such as dialout";
}

#ifdef _WIN32

// On Windows a port that does not open is absent (the ports present say which are there)
// or held by another program, which the system's reason says already.
std::string PortOpenHint(const std::string& path) {
  std::vector<TPortInfo> ports;
  std::string error;
  if (ListSerialPorts(ports, error)) {
    for (const TPortInfo& port : ports) {
      if (SameDevice(port.path, path)) return std::string();
    }
  }
  // Also reached when the listing failed; ListedPortsPresent then lists again and words the error
  // if there is one.
  return ListedPortsPresent();
}

#else

std::string PortOpenHint(const std::string& path) {
  TDeviceAccess device;
  switch (LookAtDevice(path, device)) {
    case TDeviceLook::Absent:
    case TDeviceLook::NotADevice: return ListedPortsPresent();
    case TDeviceLook::Refused: return PermissionHint(device);
    case TDeviceLook::Other: break;
  }
  return std::string();
}

#endif

}  // namespace fenwo
