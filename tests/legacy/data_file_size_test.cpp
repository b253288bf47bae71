// The data EF that SKF_CreateFile makes, through either library: 64 bytes more than the caller
// asked for, as the virtual key reports it, and a write through the library runs up to that end
// and not past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "both_fixture.h"

namespace legacytest {
namespace {

class DataFileSizeTest : public BothLibraries {};

TEST_F(DataFileSizeTest, SixtyFourBytesMoreThanAsked) {
  // EFs below 2 KiB get 2 KiB on the virtual key: only the larger file's end can be written at.
  const struct {
    const char *name;
    const char *ef;
    ULONG size;
    bool end_written;
  } files[] = {{"small", "0021", 100, false}, {"large", "0022", 3000, true}};
  for (const host::Build build : {host::Build::kCore, host::Build::kBase}) {
    const host::Library &lib = host::Of(build);
    const std::string key = NewKey(true, build == host::Build::kCore ? 31040 : 31041);
    HAPPLICATION app = OpenApp(lib, Connect(lib, key));
    for (const auto &f : files) {
      const std::string what = std::string(host::NameOf(build)) + " " + f.name;
      char *name = const_cast<char *>(f.name);
      ASSERT_EQ(SKF_OF(lib, SKF_CreateFile)(app, name, f.size, 0xFF, 0xFF), SAR_OK) << what;
      const std::string ef_size = std::to_string(f.size + 64);
      EXPECT_NE(vkey::DumpText(key).find("EF " + std::string(f.ef) + "  size " + ef_size + ","),
                std::string::npos)
          << what << "\n"
          << vkey::DumpText(key);
      if (!f.end_written) continue;
      std::vector<BYTE> data(65, 0x5A);
      EXPECT_EQ(SKF_OF(lib, SKF_WriteFile)(app, name, f.size, data.data(), 64), SAR_OK) << what;
      EXPECT_EQ(SKF_OF(lib, SKF_WriteFile)(app, name, f.size, data.data(), 65), SAR_FAIL) << what;
    }
  }
}

}  // namespace
}  // namespace legacytest
