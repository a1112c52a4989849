// The program file on the page: one of the page's files in memory (memory_files.h). The I/O codes
// are those the POSIX build gives for the same conditions.
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/text.h"
#include "platform/web/memory_files.h"
#include "platform/web/open_file.h"

namespace zelk::platform {
namespace {

// Positions and sizes are 32-bit quantities to the machine: larger files are cut off here.
constexpr std::int64_t kLargestSize = std::numeric_limits<std::int32_t>::max();

using web::Opened;
using web::OpenFile;

bool HasNul(std::u16string_view name) { return name.find(u'\0') != std::u16string_view::npos; }

std::shared_ptr<web::MemoryFile> Find(std::u16string_view name) {
  if (HasNul(name)) return nullptr;
  return web::FindMemoryFile(WideToNarrow(name));
}

std::int64_t SizeOf(const web::MemoryFile& file) {
  return std::min<std::int64_t>(static_cast<std::int64_t>(file.Content->size()), kLargestSize);
}

// Up to `size` bytes at `at`; fewer only at the end, none beyond it.
std::size_t CopyOut(const web::MemoryFile& file, std::int64_t at, std::uint8_t* buffer,
                    std::size_t size) {
  const std::vector<std::uint8_t>& bytes = *file.Content;
  const auto length = static_cast<std::int64_t>(bytes.size());
  if (at >= length) return 0;
  const auto n = std::min<std::size_t>(size, static_cast<std::size_t>(length - at));
  std::memcpy(buffer, bytes.data() + at, n);
  return n;
}

}  // namespace

bool IsExistingFile(std::u16string_view name) { return Find(name) != nullptr; }

std::optional<FileIdentity> IdentityOf(std::u16string_view name) {
  const auto file = Find(name);
  if (file == nullptr) return std::nullopt;
  return FileIdentity{1, file->Index};
}

Result<std::u16string> CreateTemporaryFile(std::string_view bytes) {
  return {NarrowToWide(web::CreateMemoryFile("/tmp/zelk-", bytes))};
}

IOCode RemoveFile(std::u16string_view name) {
  if (HasNul(name) || !web::RemoveMemoryFile(WideToNarrow(name))) return IOCode::FileNotFound;
  return IOCode::None;
}

File::~File() {
  if (IsOpen()) delete &Opened(handle_);
}

bool File::IsOpen() const { return handle_ != kNoHandle; }

// The page's files are all read and written alike, and none waits.
IOCode File::Open(std::u16string_view name, Access) {
  auto file = Find(name);
  if (file == nullptr) return IOCode::FileNotFound;
  handle_ = reinterpret_cast<std::intptr_t>(new OpenFile{std::move(file)});
  return IOCode::None;
}

Result<std::int64_t> File::Position() { return {std::min(Opened(handle_).Position, kLargestSize)}; }

Result<std::int64_t> File::Size() { return {SizeOf(*Opened(handle_).File)}; }

Result<std::size_t> File::Read(std::uint8_t* buffer, std::size_t size) {
  OpenFile& open = Opened(handle_);
  const std::size_t n = CopyOut(*open.File, open.Position, buffer, size);
  open.Position += static_cast<std::int64_t>(n);
  return {n};
}

IOCode File::Seek(std::int64_t byteOffset) {
  if (byteOffset < 0) return IOCode::NegativeSeek;
  Opened(handle_).Position = byteOffset;
  return IOCode::None;
}

IOCode File::Close() {
  delete &Opened(handle_);
  handle_ = kNoHandle;
  return IOCode::None;
}

Result<std::size_t> File::ReadAt(std::int64_t byteOffset, std::uint8_t* buffer, std::size_t size) {
  if (byteOffset < 0) return {0, IOCode::NegativeSeek};
  return {CopyOut(*Opened(handle_).File, byteOffset, buffer, size)};
}

// Only the page changes its files, and the size is what a read finds.
FileKind File::Kind() { return FileKind::LocalRegular; }

}  // namespace zelk::platform
