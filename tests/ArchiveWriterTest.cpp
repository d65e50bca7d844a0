#include <gtest/gtest.h>

#include "Operation.h"

using namespace Operation;
using Platform::TMemoryStream;

namespace {

TEST(ArchiveWriter, RefusesAnyWriteOrOffsetPastTheLimit) {
  TMemoryStream file;
  TArchiveWriter output(file, 32);
  output.Write(std::string(30, 'a').data(), 30);
  EXPECT_EQ(output.Offset(), 30u);
  EXPECT_THROW(output.Write("abc", 3), EArchiveLimitError);
  EXPECT_EQ(file.GetSize(), 30u);
  output.Write("bc", 2);
  EXPECT_THROW(output.Offset(), EArchiveLimitError);
  output.SetPosition(12);
  output.Write("xy", 2);
  EXPECT_EQ(file.GetSize(), 32u);
  try {
    output.SetPosition(32);
    output.Write("z", 1);
  } catch (const EArchiveLimitError& error) {
    EXPECT_EQ(error.Message(),
              "The new archive would exceed the 4 GiB limit of the POD format");
  }
  EXPECT_EQ(kArchiveLimit, uint64_t{1} << 32);
}

}  // namespace
