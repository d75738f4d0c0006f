#pragma once
// The serial ports present, for a user who has to find the one the device is wired to:
// what the system lists, with what it knows of each (the adapter's USB ids and names,
// a stable name). Plain data, so that the command line and the window can both show it.
// On Linux from libserialport's listing; other systems bring their own listing.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct stat;  // <sys/stat.h>

namespace fenwo {

enum class TPortKind {
  Native,          // a port of the machine itself (a 16550 UART, /dev/ttyS0)
  Usb,             // a USB adapter (/dev/ttyUSB0, /dev/ttyACM0)
  Bluetooth,       // a Bluetooth serial link (/dev/rfcomm0)
  PseudoTerminal,  // a pseudo-terminal, as a simulated device serves (/dev/pts/3)
};

struct TPortInfo {
  std::string path;        // the name to open: /dev/ttyUSB0, COM3
  std::string stableName;  // a name that stays with the adapter (/dev/serial/by-id/...), or empty
  TPortKind kind = TPortKind::Native;
  std::string description;  // the system's own words for it, or empty
  // USB adapters only; the ids are 0 and the texts empty where the adapter gives none.
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  // Why opening it is refused before anything is changed (the port the system console
  // is on), or empty.
  std::string refusal;
};

// The serial ports present, in the order of their paths (ttyS2 before ttyS10). False,
// with the system's reason in error, when the ports could not be listed.
bool ListSerialPorts(std::vector<TPortInfo>& ports, std::string& error);

// A pseudo-terminal named by path, which no listing shows: its entry; none when the path
// names no pseudo-terminal. Looks at the device without opening it.
std::optional<TPortInfo> DescribePseudoTerminal(const std::string& path);

#ifndef _WIN32
// Whether a file, by its status (stat's or fstat's), is a pseudo-terminal: by device
// number (the Unix98 slaves, /dev/pts/N, and the legacy BSD ones), so any node of one,
// wherever it lies and however it is called.
bool IsPseudoTerminal(const struct stat& st);
#endif

// The word for a kind of port, as listings show it ("USB", "pseudo-terminal").
const char* PortKindName(TPortKind kind);

// Whether two paths name the same device (a stable name and the port it points to).
bool SameDevice(const std::string& a, const std::string& b);

// Orders ports by path as people number them: ttyS2 before ttyS10, COM2 before COM10.
void SortPortsByPath(std::vector<TPortInfo>& ports);

namespace port_list_detail {
// Linux: for each device that links in folder lead to, the first such link in name
// order (the device's path as the key, resolved). Links that lead nowhere are left out.
std::vector<std::pair<std::string, std::string>> StableNamesIn(const std::string& folder);
}  // namespace port_list_detail

}  // namespace fenwo
