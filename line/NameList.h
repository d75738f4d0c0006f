/* The names of a table's rows as one text, for usage texts and messages that list the
 * choices ("tiny13, tiny25, tiny45, tiny85"). */
#ifndef FENWO_NAME_LIST_H
#define FENWO_NAME_LIST_H

#include <string>
#include <string_view>

namespace fenwo {

// The .name of every row of table, in order, with separator between them.
template <typename Table>
std::string JoinNames(const Table& table, std::string_view separator) {
  std::string names;
  for (const auto& row : table) {
    if (!names.empty()) names += separator;
    names += row.name;
  }
  return names;
}

}  // namespace fenwo

#endif
