// The `sources` and `source` commands of the command-line program.
#include <gtest/gtest.h>

#include "tests/support/fsimage.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

// Runs the built program through the shell, with args after the quoted program path. It stores the
// exit status in *rc and returns the text test::Run captured. args reaches the shell as written,
// so callers put single quotes around any path they pass.
std::string Cli(const std::string& args, int* rc) {
  std::string out;
  *rc = test::Run(std::string("'") + SORRELON_CLI + "' " + args, &out);
  return out;
}

// With no flag, source reads the FAT32 image as a volume and shows its sector range. With --disk
// it shows the whole image one sector at a time.
TEST(CliSource, ShowsTheFirstTabForAVolumeOrADisk) {
  auto dir = test::TempDir("cli_source");
  test::FatVolume fat;
  ASSERT_TRUE(fat.Create(dir / "fat.img"));
  // The image path is quoted here because Cli passes its arguments to the shell unchanged.
  const std::string img = "'" + fat.Image().string() + "'";
  int rc = 0;
  std::string out = Cli("source " + img, &rc);
  EXPECT_EQ(rc, 0) << out;
  // The data area starts after the reserved sectors and two FATs. With 32 reserved sectors and
  // 1000 per FAT it would start at 32 + 2 * 1000 = 2032. edtend adds the volume's sector count to
  // that start.
  const std::string data = std::to_string(fat.reservedSectors + 2 * fat.fatSectors);
  for (const std::string& line :
       {std::string("label5: FAT32\n"), "edtbegin: " + data + "\n",
        "edtend: " + std::to_string(fat.reservedSectors + 2 * fat.fatSectors + fat.volumeSectors) + "\n",
        std::string("chkfreespace: checked, enabled\n"), std::string("hasFileSystem: true\n")})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;

  // As a whole disk the range runs from 0 to the volume's sector count in steps of 1, and the
  // free-space check is both off and disabled.
  out = Cli("source " + img + " --disk", &rc);
  EXPECT_EQ(rc, 0) << out;
  for (const std::string& line : {std::string("edtbegin: 0\n"), "edtend: " + std::to_string(fat.volumeSectors) + "\n",
                                  std::string("edtsecs: 1\n"), std::string("chkfreespace: unchecked, disabled\n")})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;

  // A missing source exits 1 rather than 2. The output carries both the partition-info message and
  // the system's reason.
  out = Cli("source '" + (dir / "missing.img").string() + "' --volume", &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("取分区信息失败2"), std::string::npos) << out;
  EXPECT_NE(out.find("No such file"), std::string::npos) << out;

  out = Cli("sources", &rc);
  EXPECT_EQ(rc, 0) << out;
  // The listing is only checked for a line that ends in a dash.
  EXPECT_NE(out.find("-\n"), std::string::npos) << out;
}

// Every command answers --help and -h with its usage (exit 0), the program
// its version; a wrong option is a usage error (exit 2); a source that holds
// no sectors (a folder, an empty file, a character device) is refused by
// every command with the reason, never scanned as an empty list.
TEST(CliConventions, HelpVersionUsageErrorsAndSourcesThatAreNoDisk) {
  auto dir = test::TempDir("cli_conventions");
  int rc = 0;
  // Each of the six commands is run with both help flags, and SCOPED_TRACE names the pair in any
  // failure.
  for (const char* command : {"sources", "source", "scan", "recover", "export", "compare"})
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(command) + " " + flag);
      const std::string out = Cli(std::string(command) + " " + flag, &rc);
      EXPECT_EQ(rc, 0) << out;
      EXPECT_NE(out.find("Usage: sorrelon " + std::string(command)), std::string::npos) << out;
    }
  std::string out = Cli("--version", &rc);
  EXPECT_EQ(rc, 0);
  // rfind with a start position of 0 can only match at the start, so this checks that the version
  // text begins with the program name.
  EXPECT_EQ(out.rfind("sorrelon ", 0), 0u) << out;
  // x.img never exists. Getting 2 here, rather than the 1 a missing source gives, shows each
  // invocation is rejected as a usage error before any source is opened.
  for (const char* wrong : {"recover x.img --no-such-option -o y.mdf", "recover x.img", "frobnicate",
                            "scan x.img --volume --disk", "recover x.img -o y.mdf --db 0"}) {
    SCOPED_TRACE(wrong);
    out = Cli(wrong, &rc);
    EXPECT_EQ(rc, 2) << out;
  }

  test::WriteFileBytes(dir / "empty.img", {});
  struct NoDisk {
    std::string path, reason;
  } sources[] = {{dir.string(), "is a folder"},
                 {(dir / "empty.img").string(), "is an empty file"},
                 {"/dev/zero", "is a character device"}};
  // Both scan and recover are tried on each of the three sources, and each run must exit 1 with
  // that source's own reason.
  for (const NoDisk& s : sources)
    for (const std::string& command : {"scan '" + s.path + "' -q", "recover '" + s.path + "' -q -o '" +
                                                                        (dir / "out.mdf").string() + "'"}) {
      SCOPED_TRACE(command);
      out = Cli(command, &rc);
      EXPECT_EQ(rc, 1) << out;
      EXPECT_NE(out.find(s.reason), std::string::npos) << out;
    }
  // No refused recover may create its output file.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.mdf"));
}

}  // namespace
}  // namespace sorrelon
