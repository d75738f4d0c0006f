// The saving of files as every system has it; the system's calls are in FileSave.cpp
// (POSIX) and FileSaveWin32.cpp (Win32).

#include "platform/FileSaveCommon.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/PathParts.h"

namespace fenwo {
namespace save_detail {

namespace {

constexpr const char* kNoNameText = "No file name";
constexpr const char* kIsFolderText = "Is a directory";
constexpr const char* kChangedText = "The file changed while it was being saved";
constexpr const char* kLinkLostPrefix = "The file behind the link cannot be found (";
constexpr const char* kNoReaderText = "No process reads from the pipe";
constexpr const char* kSocketText = "Is a socket";

// The temporary files of the saves in progress, where a signal handler (on Windows the
// console's control handler, on a thread of its own) can find them: a slot is free (0),
// being filled (1) or names a file to remove (2).
struct TPendingSlot {
  std::atomic<int> state{0};
  TNativeChar name[kNativeNameRoom];
};
constexpr int kPendingSlots = 8;
TPendingSlot gPending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

int RegisterPending(const TNativeName& name) {
  if (name.size() >= kNativeNameRoom) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (!gPending[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gPending[i].name, name.c_str(), (name.size() + 1) * sizeof(TNativeChar));
    gPending[i].state.store(2);
    return i;
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) gPending[slot].state.store(0);
}

}  // namespace

TSaveResult SaveFailure(TSaveStage stage, int error, std::string reason) {
  TSaveResult result;
  result.stage = stage;
  result.error = error;
  result.reason = std::move(reason);
  return result;
}

TSaveResult NoName() { return SaveFailure(TSaveStage::Refused, ENOENT, kNoNameText); }

TSaveResult IsAFolder() { return SaveFailure(TSaveStage::Refused, EISDIR, kIsFolderText); }

TSaveResult ChangedMeanwhile() { return SaveFailure(TSaveStage::Refused, EAGAIN, kChangedText); }

TSaveResult LinkLost(int error, std::string_view systemText) {
  return SaveFailure(TSaveStage::Refused, error, kLinkLostPrefix + std::string(systemText) + ")");
}

TSaveResult NoReader() { return SaveFailure(TSaveStage::Refused, ENXIO, kNoReaderText); }

TSaveResult IsASocket() { return SaveFailure(TSaveStage::Refused, ENXIO, kSocketText); }

TPlan Refused(TSaveResult refusal) {
  TPlan plan;
  plan.refusal = std::move(refusal);
  return plan;
}

TPlan Planned(TWay way, std::string path, const TFoundFile& found) {
  TPlan plan;
  plan.way = way;
  plan.path = std::move(path);
  plan.found = found;
  return plan;
}

TTempNames::TTempNames(const std::string& target)
    : prefix_(FolderPrefix(target) + "." + BaseName(target).substr(0, 200)),
      random_(std::random_device{}() ^
              static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

std::string TTempNames::Next() {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08llx", static_cast<unsigned long long>(random_() & 0xFFFFFFFFull));
  return prefix_ + suffix + ".tmp";
}

void TPendingTemp::Hold(TNativeName name) {
  name_ = std::move(name);
  slot_ = RegisterPending(name_);
}

void TPendingTemp::Kept() {
  name_.clear();
  ReleasePending(std::exchange(slot_, -1));
}

void TPendingTemp::Remove() {
  if (!name_.empty()) RemoveFileNow(name_.c_str());
  Kept();
}

}  // namespace save_detail

using namespace save_detail;

namespace {

TPlan Plan(const std::string& name) { return name.empty() ? Refused(NoName()) : PlanOnSystem(name); }

}  // namespace

TSaveResult CheckSavePath(const std::string& name) {
  const TPlan plan = Plan(name);
  if (!plan.refusal.Ok()) return plan.refusal;
  // A new file needs a folder that takes it; an existing one that cannot be replaced
  // is written in place.
  if (plan.way == TWay::Create) return CheckNewFileFolder(plan.path);
  return TSaveResult();
}

TSaveResult SaveFile(const std::string& name, std::string_view bytes) {
  const TPlan plan = Plan(name);
  if (!plan.refusal.Ok()) return plan.refusal;
  switch (plan.way) {
    case TWay::Create:
    case TWay::Replace: return WriteAndReplace(plan, bytes);
    case TWay::InPlace: return WriteInPlace(plan, bytes);
    case TWay::Stream: break;
  }
  return WriteStream(plan, bytes);
}

void RemovePendingSaveTemp() {
  // Only what is safe in a signal handler: atomic loads and the system's removal.
  for (TPendingSlot& pending : gPending) {
    if (pending.state.load() == 2) RemoveFileNow(pending.name);
  }
}

}  // namespace fenwo
