// File URIs' paths and the system's: a drive's folder on Windows, the root's everywhere else; two
// names of one file made one.
#include "platform/file_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::platform {
namespace {

struct UriPathCase {
  const char* Name;
  std::string UriPath;  // decoded, as it comes after "file://"
  std::string Path;     // the system's
  friend void PrintTo(const UriPathCase& row, std::ostream* out) { *out << row.Name; }
};

class UriPaths : public testing::TestWithParam<UriPathCase> {};

TEST_P(UriPaths, NameTheFileBothWays) {
  EXPECT_EQ(PathOfUriPath(GetParam().UriPath), GetParam().Path);
  EXPECT_EQ(UriPathOfPath(GetParam().Path), GetParam().UriPath);
}

const UriPathCase kUriPaths[] = {
#ifdef _WIN32
    {"DriveFolder", "/C:/work/a b.zasm", "C:/work/a b.zasm"},
    {"OtherDrive", "/D:/lib/x.zasm", "D:/lib/x.zasm"},
#else
    {"Root", "/work/a b.zasm", "/work/a b.zasm"},
    // A name like a drive's is a folder of the root.
    {"DriveLikeFolder", "/C:/x.zasm", "/C:/x.zasm"},
    {"NonAscii", "/\xC3\xA9t\xC3\xA9.zasm", "/\xC3\xA9t\xC3\xA9.zasm"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Rows, UriPaths, testing::ValuesIn(kUriPaths),
                         [](const testing::TestParamInfo<UriPathCase>& row) {
                           return std::string(row.param.Name);
                         });

#ifdef _WIN32
TEST(UriPaths, BackslashesBecomeSlashes) {
  EXPECT_EQ(UriPathOfPath("C:\\work\\lib\\a.zasm"), "/C:/work/lib/a.zasm");
}
#endif

TEST(CanonicalPath, TakesOutDotsAndDotDots) {
#ifdef _WIN32
  EXPECT_EQ(CanonicalPath("C:\\no-such-folder\\.\\a\\..\\b.zasm"), "C:\\no-such-folder\\b.zasm");
#else
  EXPECT_EQ(CanonicalPath("/no-such-folder/./a/../b.zasm"), "/no-such-folder/b.zasm");
#endif
}

}  // namespace
}  // namespace zelk::platform
