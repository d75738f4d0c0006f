#include "platform/DeviceAccess.h"

#include <sys/stat.h>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#endif

#include <cerrno>
#include <cstring>

namespace fenwo {

std::string WhyPathNamesNothing(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  return {};
}

#ifndef _WIN32

namespace {

std::string UserName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* gr = getgrgid(gid);
  return gr != nullptr ? std::string(gr->gr_name) : std::to_string(gid);
}

bool ProcessHoldsGroup(gid_t gid) {
  if (getegid() == gid || getgid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the group database makes this user a member (the list of members, or the
// user's own group), whatever this process was started with.
bool UserListedInGroup(gid_t gid) {
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr) return false;
  if (pw->pw_gid == gid) return true;
  const std::string user = pw->pw_name;
  const group* gr = getgrgid(gid);
  if (gr == nullptr || gr->gr_mem == nullptr) return false;
  for (char** member = gr->gr_mem; *member != nullptr; ++member) {
    if (user == *member) return true;
  }
  return false;
}

}  // namespace

TDeviceLook LookAtDevice(const std::string& path, TDeviceAccess& access) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? TDeviceLook::Absent : TDeviceLook::Other;
  }
  if (!S_ISCHR(st.st_mode)) return TDeviceLook::NotADevice;
  if (::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return TDeviceLook::Other;
  access.path = path;
  access.owner = UserName(st.st_uid);
  access.group = GroupName(st.st_gid);
  access.groupIsRoot = st.st_gid == 0;
  access.mode = st.st_mode & 07777u;
  access.inGroupNow = ProcessHoldsGroup(st.st_gid);
  access.listedInGroup = UserListedInGroup(st.st_gid);
  return TDeviceLook::Refused;
}

#endif

}  // namespace fenwo
