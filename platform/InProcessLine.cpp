/*
 * Keeps one process-wide table of named lines, each with a flag telling whether a port holds it.
 * Taking a line sets the flag and hands out shared ownership; releasing clears it. The functions
 * hold one mutex throughout, so a lookup and the change after it are one step.
 */
#include "platform/InProcessLine.h"

#include <map>
#include <mutex>

namespace fenwo {

namespace {

struct TEntry {
  std::shared_ptr<TInProcessLine> line;
  bool taken = false;
};

// Built on first call, so a line can be registered even during static initialisation.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, TEntry>& Registry() {
  static std::map<std::string, TEntry> registry;
  return registry;
}

}  // namespace

bool RegisterInProcessLine(const std::string& name, std::shared_ptr<TInProcessLine> line) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // emplace leaves an entry already under this name untouched and reports false.
  return Registry().emplace(name, TEntry{std::move(line), false}).second;
}

void UnregisterInProcessLine(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Drops only the table's reference; a port holding the line keeps it alive.
  Registry().erase(name);
}

bool IsInProcessLine(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registry().count(name) != 0;
}

std::shared_ptr<TInProcessLine> TakeInProcessLine(const std::string& name, std::string& error) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto it = Registry().find(name);
  if (it == Registry().end()) {
    error = "no such device";
    return nullptr;
  }
  if (it->second.taken) {
    error = "held by another program";
    return nullptr;
  }
  it->second.taken = true;
  return it->second.line;
}

void ReleaseInProcessLine(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto it = Registry().find(name);
  // The name may have been unregistered while the port was open; then nothing is left to mark.
  if (it != Registry().end()) it->second.taken = false;
}

}  // namespace fenwo
