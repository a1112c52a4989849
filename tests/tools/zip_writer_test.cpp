// The Gradescope bundle's zip writer: its checksum and what an archive without the 64-bit
// extension cannot hold (whole archives are read back by unzip and Python in the bundle's tests).
#include "grader/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelk::tools_test {
namespace {

TEST(ZipWriter, Crc32OfKnownTexts) {
  EXPECT_EQ(grader::Crc32(""), 0u);
  EXPECT_EQ(grader::Crc32("a"), 0xE8B7BE43u);
  EXPECT_EQ(grader::Crc32("123456789"), 0xCBF43926u);  // the standard's check value
  EXPECT_EQ(grader::Crc32(std::string("\0\xff", 2)), 0x6CDBFD72u);
}

TEST(ZipWriter, RefusesWhatItCannotHoldAndWritesNothingOfIt) {
  std::string archive;
  grader::ZipWriter zip([&](const std::string& bytes) { archive += bytes; });
  EXPECT_FALSE(zip.Add("", "x", 0644));
  EXPECT_FALSE(zip.Add(std::string(65'536, 'n'), "x", 0644));
  EXPECT_TRUE(archive.empty());
  EXPECT_TRUE(zip.Add(std::string(65'535, 'n'), "x", 0644));
  for (int i = 1; i < 65'535; ++i) ASSERT_TRUE(zip.Add(std::to_string(i), "", 0644));
  const std::size_t full = archive.size();
  EXPECT_FALSE(zip.Add("one more", "", 0644));
  EXPECT_EQ(archive.size(), full);
  zip.Finish();
  // The end record counts every entry once.
  ASSERT_GE(archive.size(), 22u);
  const std::string end = archive.substr(archive.size() - 22);
  EXPECT_EQ(end.substr(0, 4), "PK\x05\x06");
  EXPECT_EQ(static_cast<unsigned char>(end[10]) | static_cast<unsigned char>(end[11]) << 8, 65'535);
}

}  // namespace
}  // namespace zelk::tools_test
