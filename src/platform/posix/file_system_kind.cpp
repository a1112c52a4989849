// The file systems by their statfs(2) magic numbers: which ones keep a regular file's bytes in
// this machine's page cache alone, and which make up the sizes of their files.
#include "platform/posix/file_system_kind.h"

namespace zelk::platform::posix {
namespace {

// File systems whose files no other machine changes behind this one's page cache.
bool IsLocalFileSystem(std::uint32_t type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0x3153464A:  // jfs
      return true;
    default:
      return false;
  }
}

// File systems whose files' sizes the system makes up, whatever their content.
bool IsPseudoFileSystem(std::uint32_t type) {
  switch (type) {
    case 0x9FA0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27E0EB:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x62656570:  // configfs
    case 0xCAFE4A11:  // bpf
    case 0x6E736673:  // nsfs
      return true;
    default:
      return false;
  }
}

}  // namespace

FileKind KindOfRegularFile(std::uint32_t fileSystemType) {
  if (IsPseudoFileSystem(fileSystemType)) return FileKind::Unsized;
  return IsLocalFileSystem(fileSystemType) ? FileKind::LocalRegular : FileKind::OtherRegular;
}

}  // namespace zelk::platform::posix
