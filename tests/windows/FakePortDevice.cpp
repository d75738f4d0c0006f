// fake-port-device COMn "friendly name" [HARDWARE-ID [MANUFACTURER]]: registers a device
// of the Ports class as a serial driver's installation would (a root-enumerated instance
// with its hardware id, friendly name, maker and PortName), so that the port list can be
// tried under wine, which has none.

#include <windows.h>
// After windows.h.
#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: fake-port-device COMn \"friendly name\" [HARDWARE-ID [MANUFACTURER]]\n");
    return 2;
  }
  const std::wstring port = argv[1];
  const std::wstring friendly = argv[2];
  const std::wstring manufacturer = argc > 4 ? argv[4] : L"";
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return 1;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const auto bytes = [](const std::wstring& s) { return static_cast<DWORD>((s.size() + 1) * 2); };
  const std::wstring hardwareId = std::wstring(argc > 3 ? argv[3] : L"fenwo-test-port") + L'\0';
  bool ok =
      SetupDiCreateDeviceInfoW(set, L"PORTS", &GUID_DEVCLASS_PORTS, nullptr, nullptr, DICD_GENERATE_ID, &device) &&
      SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID,
                                        reinterpret_cast<const BYTE*>(hardwareId.c_str()), bytes(hardwareId)) &&
      SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME,
                                        reinterpret_cast<const BYTE*>(friendly.c_str()), bytes(friendly)) &&
      (manufacturer.empty() ||
       SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_MFG, reinterpret_cast<const BYTE*>(manufacturer.c_str()),
                                         bytes(manufacturer))) &&
      SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
  if (ok) {
    const HKEY key = SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    ok = key != INVALID_HANDLE_VALUE &&
         RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()), bytes(port)) ==
             ERROR_SUCCESS;
    if (key != INVALID_HANDLE_VALUE) RegCloseKey(key);
  }
  if (!ok) std::fprintf(stderr, "fake-port-device: error %lu\n", GetLastError());
  SetupDiDestroyDeviceInfoList(set);
  return ok ? 0 : 1;
}
