// The serial ports on Windows: the devices of the Ports class that SetupAPI lists as
// present, each with its friendly name (what Device Manager shows) and its PortName
// (the COM name). Ports of drivers that do not register a device of that class
// (virtual ports, some adapters) are found in the serial device map of the registry;
// they have no friendly name. Printer ports (LPT) of the same class are left out.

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

#include "platform/Win32Text.h"

namespace fenwo {

namespace {

// "COM" and a number: the names --port takes.
bool IsComName(const std::wstring& name) {
  if (name.size() < 4 || _wcsnicmp(name.c_str(), L"COM", 3) != 0) return false;
  return std::all_of(name.begin() + 3, name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

unsigned long PortNumber(const std::string& path) {
  return std::strtoul(path.c_str() + 3, nullptr, 10);
}

// A string value of an open key; "" when it has none.
std::wstring StringValue(HKEY key, const wchar_t* name) {
  wchar_t value[256] = {};
  DWORD type = 0;
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::wstring();
  }
  return std::wstring(value, wcsnlen(value, size / sizeof(wchar_t)));
}

void AddPort(std::vector<TPortInfo>& ports, const std::wstring& name,
             const std::wstring& description) {
  if (!IsComName(name)) return;
  TPortInfo port{Utf8FromWide(name), Utf8FromWide(description)};
  for (char& c : port.path) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const TPortInfo& known : ports) {
    if (known.path == port.path) return;
  }
  ports.push_back(port);
}

void AddPresentDevices(std::vector<TPortInfo>& ports) {
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::wstring name = StringValue(key, L"PortName");
    RegCloseKey(key);
    wchar_t friendly[256] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type,
                                           reinterpret_cast<BYTE*>(friendly),
                                           sizeof friendly - sizeof(wchar_t), nullptr) ||
        type != REG_SZ) {
      friendly[0] = L'\0';
    }
    AddPort(ports, name, friendly);
  }
  SetupDiDestroyDeviceInfoList(set);
}

void AddSerialDeviceMap(std::vector<TPortInfo>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t value[256] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(value), &size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    AddPort(ports, std::wstring(value, wcsnlen(value, size / sizeof(wchar_t))), L"");
  }
  RegCloseKey(key);
}

}  // namespace

std::vector<TPortInfo> ListSerialPorts() {
  std::vector<TPortInfo> ports;
  AddPresentDevices(ports);
  AddSerialDeviceMap(ports);
  std::sort(ports.begin(), ports.end(), [](const TPortInfo& a, const TPortInfo& b) {
    return PortNumber(a.path) < PortNumber(b.path);
  });
  return ports;
}

}  // namespace fenwo
