// What every system's port listing shares: the names of the kinds and the order.

#include "platform/PortList.h"

#include <algorithm>
#include <cctype>

namespace fenwo {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// a before b, with runs of digits compared as numbers.
bool NumberedBefore(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      // Leading zeros aside, the longer run is the larger number.
      size_t startA = i;
      size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::string numberA = a.substr(startA, endA - startA);
      const std::string numberB = b.substr(startB, endB - startB);
      if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
      if (numberA != numberB) return numberA < numberB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal as numbers ("ttyS01" and "ttyS1"): any fixed order
}

}  // namespace

const char* PortKindName(TPortKind kind) {
  switch (kind) {
    case TPortKind::Native: return "native";
    case TPortKind::Usb: return "USB";
    case TPortKind::Bluetooth: return "Bluetooth";
    case TPortKind::PseudoTerminal: return "pseudo-terminal";
  }
  return "";
}

void SortPortsByPath(std::vector<TPortInfo>& ports) {
  std::stable_sort(ports.begin(), ports.end(),
                   [](const TPortInfo& a, const TPortInfo& b) { return NumberedBefore(a.path, b.path); });
}

}  // namespace fenwo
