/*
 * Joins a file filter's name and its patterns, parted by spaces, into one line.
 */
#include "form/FormTexts.h"

namespace fenwo {

std::string FilterText(const TFileFilter& filter) {
  std::string text = std::string(filter.name) + " (";
  for (size_t i = 0; i < filter.patterns.size(); ++i) text += (i ? " " : "") + std::string(filter.patterns[i]);
  return text + ")";
}

}  // namespace fenwo
