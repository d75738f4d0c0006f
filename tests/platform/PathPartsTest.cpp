// The parts of a file name, by the rules of both systems: '/' everywhere, '\' and a
// drive's colon on Windows as well.

#include <gtest/gtest.h>

#include <string>

#include "platform/PathParts.h"

namespace fenwo {
namespace {

struct TPathCase {
  const char* path;
  bool windows;
  const char* prefix;
  const char* base;
  const char* folder;
};

class PathParts : public ::testing::TestWithParam<TPathCase> {};

TEST_P(PathParts, SplitAsTheSystemDoes) {
  const TPathCase& c = GetParam();
  EXPECT_EQ(FolderPrefix(c.path, c.windows), c.prefix);
  EXPECT_EQ(BaseName(c.path, c.windows), c.base);
  EXPECT_EQ(FolderOf(c.path, c.windows), c.folder);
  EXPECT_EQ(FolderPrefix(c.path, c.windows) + BaseName(c.path, c.windows), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    BothSystems, PathParts,
    ::testing::Values(
        TPathCase{"out.hex", false, "", "out.hex", "."}, TPathCase{"a/b/out.hex", false, "a/b/", "out.hex", "a/b"},
        TPathCase{"/out.hex", false, "/", "out.hex", "/"}, TPathCase{"a//out.hex", false, "a//", "out.hex", "a"},
        // A backslash is a character of a name on Linux, and so is a colon.
        TPathCase{"Z:\\tmp\\out.hex", false, "", "Z:\\tmp\\out.hex", "."},
        TPathCase{"Z:\\tmp\\out.hex", true, "Z:\\tmp\\", "out.hex", "Z:\\tmp"},
        TPathCase{"Z:/tmp/out.hex", true, "Z:/tmp/", "out.hex", "Z:/tmp"},
        TPathCase{"Z:\\tmp/sub\\out.hex", true, "Z:\\tmp/sub\\", "out.hex", "Z:\\tmp/sub"},
        TPathCase{"C:\\out.hex", true, "C:\\", "out.hex", "C:\\"}, TPathCase{"C:out.hex", true, "C:", "out.hex", "C:."},
        TPathCase{"\\out.hex", true, "\\", "out.hex", "\\"},
        TPathCase{"\\\\server\\share\\out.hex", true, "\\\\server\\share\\", "out.hex", "\\\\server\\share"},
        TPathCase{"dir\\", true, "dir\\", "", "dir"}, TPathCase{"out.hex", true, "", "out.hex", "."}));

TEST(PathParts, EndsInSeparator) {
  EXPECT_TRUE(EndsInSeparator("dir/", false));
  EXPECT_FALSE(EndsInSeparator("dir\\", false));
  EXPECT_TRUE(EndsInSeparator("dir\\", true));
  EXPECT_FALSE(EndsInSeparator("C:", true));
  EXPECT_FALSE(EndsInSeparator("", true));
}

}  // namespace
}  // namespace fenwo
