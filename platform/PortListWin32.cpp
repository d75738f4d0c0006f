// The serial ports present on Windows: the devices of the Ports class that SetupAPI lists
// as present, each with its friendly name (what Device Manager shows: "USB Serial Port
// (COM3)"), its PortName (the COM name), and for a USB adapter the ids, the maker and the
// serial number from its hardware and instance ids. Ports of drivers that register no
// device of that class (virtual ports, some adapters) are found in the registry's serial
// device map, with nothing known of them but the name. Printer ports (LPT) of the same
// class are left out. Windows has no pseudo-terminals and no stable names beside the COM
// name, which the driver keeps for the adapter already.

#include "platform/PortList.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "platform/Win32Text.h"

namespace fenwo {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// "COM" and a number: the names --port takes.
bool IsComName(const std::wstring& name) {
  return name.size() >= 4 && _wcsnicmp(name.c_str(), L"COM", 3) == 0 &&
         std::all_of(name.begin() + 3, name.end(), IsDigit);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// A COM name as the port list spells it: "COM3" for "com3", "\\.\COM3" and "\\?\COM3".
std::string PortName(const std::string& path) {
  std::string name = Upper(path);
  if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0) name = name.substr(4);
  return name;
}

// A string value of an open key; "" when it has none.
std::wstring StringValue(HKEY key, const wchar_t* name) {
  wchar_t value[256] = {};
  DWORD type = 0;
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::wstring();
  }
  return std::wstring(value, wcsnlen(value, size / sizeof(wchar_t)));
}

// A text property of a device; "" when it has none. For a list (the hardware ids), the
// first entry.
std::wstring DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t text[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                         sizeof text - 2 * sizeof(wchar_t), nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return std::wstring();
  }
  return std::wstring(text);
}

// The four hexadecimal digits after key ("VID_", "PID_") in a hardware id; 0 when absent.
uint16_t IdAfter(const std::wstring& id, const wchar_t* key) {
  const size_t at = id.find(key);
  if (at == std::wstring::npos) return 0;
  const std::wstring digits = id.substr(at + wcslen(key), 4);
  if (digits.size() != 4) return 0;
  return static_cast<uint16_t>(std::wcstoul(digits.c_str(), nullptr, 16));
}

// What the ids of a USB adapter's port tell: "USB\VID_0403&PID_6001\A50285BI" (the
// serial number is the instance's last part), or FTDI's own bus,
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" (the serial number, with the port's letter,
// after the ids).
void AddUsbFacts(const std::wstring& hardwareId, const std::wstring& instanceId, TPortInfo& port) {
  const std::wstring upper = [&] {
    std::wstring u = hardwareId;
    for (wchar_t& c : u) c = static_cast<wchar_t>(std::towupper(c));
    return u;
  }();
  const bool usb = upper.rfind(L"USB\\", 0) == 0;
  const bool ftdiBus = upper.rfind(L"FTDIBUS\\", 0) == 0;
  if (!usb && !ftdiBus) return;
  port.kind = TPortKind::Usb;
  port.vendorId = IdAfter(upper, L"VID_");
  port.productId = IdAfter(upper, L"PID_");
  // The serial number is in the instance id of a device the USB bus (or FTDI's) made.
  std::wstring instance = instanceId;
  for (wchar_t& c : instance) c = static_cast<wchar_t>(std::towupper(c));
  if (instance.rfind(usb ? L"USB\\" : L"FTDIBUS\\", 0) != 0) return;
  if (usb) {
    const size_t slash = instanceId.rfind(L'\\');
    const std::wstring last = slash == std::wstring::npos ? L"" : instanceId.substr(slash + 1);
    // Windows makes up an instance ("6&1A2B3C4D&0&2") for adapters without a serial number.
    if (!last.empty() && last.find(L'&') == std::wstring::npos) port.serialNumber = Utf8FromWide(last);
  } else {
    const size_t plus = instanceId.rfind(L'+');
    const size_t slash = instanceId.rfind(L'\\');
    if (plus != std::wstring::npos && slash != std::wstring::npos && slash > plus + 1) {
      port.serialNumber = Utf8FromWide(instanceId.substr(plus + 1, slash - plus - 1));
    }
  }
}

void AddPort(std::vector<TPortInfo>& ports, TPortInfo port) {
  for (const TPortInfo& known : ports) {
    if (known.path == port.path) return;
  }
  ports.push_back(std::move(port));
}

// False with the system's reason when the device list cannot be had at all.
bool AddPresentDevices(std::vector<TPortInfo>& ports, std::string& error) {
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    error = WindowsErrorText(GetLastError());
    return false;
  }
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring name = StringValue(key, L"PortName");
    RegCloseKey(key);
    if (!IsComName(name)) continue;
    TPortInfo port;
    port.path = Upper(Utf8FromWide(name));
    port.description = Utf8FromWide(DeviceText(set, device, SPDRP_FRIENDLYNAME));
    wchar_t instance[512] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &device, instance, 512, nullptr)) instance[0] = L'\0';
    AddUsbFacts(DeviceText(set, device, SPDRP_HARDWAREID), instance, port);
    if (port.kind == TPortKind::Usb) {
      port.manufacturer = Utf8FromWide(DeviceText(set, device, SPDRP_MFG));
    }
    AddPort(ports, std::move(port));
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

void AddSerialDeviceMap(std::vector<TPortInfo>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t value[256] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::wstring port(value, wcsnlen(value, size / sizeof(wchar_t)));
    if (!IsComName(port)) continue;
    TPortInfo info;
    info.path = Upper(Utf8FromWide(port));
    AddPort(ports, std::move(info));
  }
  RegCloseKey(key);
}

}  // namespace

bool ListSerialPorts(std::vector<TPortInfo>& ports, std::string& error) {
  ports.clear();
  error.clear();
  if (!AddPresentDevices(ports, error)) return false;
  AddSerialDeviceMap(ports);
  SortPortsByPath(ports);
  return true;
}

std::optional<TPortInfo> DescribePseudoTerminal(const std::string&) { return std::nullopt; }

// "COM3", "com3" and "\\.\COM3" are one port.
bool SameDevice(const std::string& a, const std::string& b) { return PortName(a) == PortName(b); }

}  // namespace fenwo
