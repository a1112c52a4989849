// The fetch path of a run, from what the program file is and what a build pins.
#include "machine/fetch_policy.h"

#include <gtest/gtest.h>

namespace zelk::machine {
namespace {

using platform::FileKind;

struct PolicyRow {
  FetchPolicy Pinned;
  FileKind Kind;
  FetchPolicy Taken;
};

TEST(FetchPolicy, EachKindOfFileUnderEachPin) {
  const PolicyRow rows[] = {
      // The interpreter's own choice: the view only where this machine alone changes the file.
      {FetchPolicy::Automatic, FileKind::LocalRegular, FetchPolicy::Mapped},
      {FetchPolicy::Automatic, FileKind::OtherRegular, FetchPolicy::ReadAt},
      {FetchPolicy::Automatic, FileKind::Unsized, FetchPolicy::Reference},
      // A pin holds for every sized file ...
      {FetchPolicy::Mapped, FileKind::LocalRegular, FetchPolicy::Mapped},
      {FetchPolicy::Mapped, FileKind::OtherRegular, FetchPolicy::Mapped},
      {FetchPolicy::ReadAt, FileKind::LocalRegular, FetchPolicy::ReadAt},
      {FetchPolicy::ReadAt, FileKind::OtherRegular, FetchPolicy::ReadAt},
      {FetchPolicy::Reference, FileKind::LocalRegular, FetchPolicy::Reference},
      {FetchPolicy::Reference, FileKind::OtherRegular, FetchPolicy::Reference},
      // ... and an unsized one gets the reference whatever is pinned.
      {FetchPolicy::Mapped, FileKind::Unsized, FetchPolicy::Reference},
      {FetchPolicy::ReadAt, FileKind::Unsized, FetchPolicy::Reference},
      {FetchPolicy::Reference, FileKind::Unsized, FetchPolicy::Reference},
  };
  for (const PolicyRow& row : rows) {
    EXPECT_EQ(ResolveFetchPolicy(row.Pinned, row.Kind), row.Taken)
        << "pinned " << static_cast<int>(row.Pinned) << ", kind " << static_cast<int>(row.Kind);
  }
}

}  // namespace
}  // namespace zelk::machine
