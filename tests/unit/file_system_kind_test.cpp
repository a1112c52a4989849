// Which file systems the live view may trust: a network or unknown one must never get it.
#include "platform/posix/file_system_kind.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zelk::platform::posix {
namespace {

struct KindRow {
  const char* Name;
  std::uint32_t Type;  // statfs(2)'s f_type
  FileKind Kind;
};

TEST(FileSystemKind, LocalNetworkUserSpaceUnknownAndPseudo) {
  const KindRow rows[] = {
      {"ext4", 0xEF53, FileKind::LocalRegular},
      {"xfs", 0x58465342, FileKind::LocalRegular},
      {"btrfs", 0x9123683E, FileKind::LocalRegular},
      {"tmpfs", 0x01021994, FileKind::LocalRegular},
      // Another machine may change these behind the page cache.
      {"nfs", 0x6969, FileKind::OtherRegular},
      {"cifs", 0xFF534D42, FileKind::OtherRegular},
      {"smb2", 0xFE534D42, FileKind::OtherRegular},
      {"smb", 0x517B, FileKind::OtherRegular},
      {"ceph", 0x00C36400, FileKind::OtherRegular},
      {"9p", 0x01021997, FileKind::OtherRegular},
      {"afs", 0x5346414F, FileKind::OtherRegular},
      {"fuse", 0x65735546, FileKind::OtherRegular},
      {"overlayfs", 0x794C7630, FileKind::OtherRegular},
      {"unknown", 0x12345678, FileKind::OtherRegular},
      {"zero", 0, FileKind::OtherRegular},
      // Their sizes say nothing of what a read gives.
      {"proc", 0x9FA0, FileKind::Unsized},
      {"sysfs", 0x62656572, FileKind::Unsized},
      {"cgroup2", 0x63677270, FileKind::Unsized},
  };
  for (const KindRow& row : rows) {
    EXPECT_EQ(KindOfRegularFile(row.Type), row.Kind) << row.Name;
  }
}

}  // namespace
}  // namespace zelk::platform::posix
