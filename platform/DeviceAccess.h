#pragma once
// What a look at a device path shows without opening it: whether it names anything, and
// where its permissions keep this user out, who may open it and whether this user is in
// its group. For the texts that tell a user what to fix when a port does not open.

#include <string>

namespace fenwo {

// A device file that refused to open for permission, as a user sees it.
struct TDeviceAccess {
  std::string path;
  std::string owner;           // the owner's name (its number where it has none)
  std::string group;           // the group's name (its number where it has none)
  bool groupIsRoot = false;    // the group is root's own (0), not one to join
  unsigned mode = 0;           // the permission bits, 0660
  bool inGroupNow = false;     // this process holds the group
  bool listedInGroup = false;  // the group database names the user as a member
};

// The system's reason why path names nothing that can be looked at ("No such file or
// directory"); empty when it names something.
std::string WhyPathNamesNothing(const std::string& path);

#ifndef _WIN32
enum class TDeviceLook {
  Absent,      // the path names nothing
  NotADevice,  // a file or folder, no device
  Refused,     // its permissions keep this user out (access says how)
  Other,       // nothing a look shows to fix
};

// Looks at the device path names; access is filled where it is Refused.
TDeviceLook LookAtDevice(const std::string& path, TDeviceAccess& access);
#endif

}  // namespace fenwo
