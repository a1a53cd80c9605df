// Every command of the command line, run against a volume image that held a
// deleted database file, leaves the image's bytes and modification time as
// they were; where strace is installed, no command opens it for writing, not
// even when told to write its output onto the image (by its name, a symbolic
// link or a hard link): those commands are refused. A whole recovery through
// the core holds the image open for reading only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/session.h"
#include "tests/support/fake_person.h"
#include "tests/support/fsimage.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Lines of an strace log that open one of `names` (the image and its links)
// with any write access, create or truncate it.
std::vector<std::string> WritingOpens(const fs::path& trace, const std::vector<fs::path>& names) {
  std::vector<std::string> out;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    bool named = false;
    for (const fs::path& n : names) named |= line.find(n.string()) != std::string::npos;
    if (!named) continue;
    if (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
        line.find("O_CREAT") != std::string::npos || line.find("O_TRUNC") != std::string::npos ||
        line.find("truncate(") != std::string::npos)
      out.push_back(line);
  }
  return out;
}

TEST(ReadOnlyCommands, NoCommandChangesTheSource) {
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mdel"})) return;
  const fs::path dir = test::TempDir("cli_read_only");
  const fs::path image = dir / "vol.img";
  mdfgen::Options o;
  o.pages = 400;
  ASSERT_TRUE(mdfgen::WriteFile(dir / "db.mdf", o));
  test::FatVolume fat;
  test::FatOptions fo;
  fo.sectorsPerCluster = 1;  // the smallest FAT32 volume (about 33 MB)
  ASSERT_TRUE(fat.Create(image, fo));
  ASSERT_TRUE(fat.CopyInFragmented(dir / "db.mdf", "DB.MDF", 3));
  ASSERT_TRUE(fat.Delete("DB.MDF"));
  const test::FileSnapshot before = test::TakeSnapshot(image);
  ASSERT_FALSE(before.sha.empty());

  const std::string cli = SORRELON_CLI, img = Q(image);
  const fs::path sif = dir / "s.sif", spc = dir / "s.spc";
  fs::create_directories(dir / "pieces");
  // The image under other names, and a folder whose every fragment file
  // name is a link to it.
  const fs::path link = dir / "link.img", hard = dir / "hard.img", trap = dir / "trap";
  fs::create_symlink(image, link);
  fs::create_hard_link(image, hard);
  fs::create_directories(trap);
  {
    test::Run(cli + " export " + img + " -q --fragments all --per-fragment " + Q(trap));
    for (const auto& e : fs::directory_iterator(trap)) {
      fs::remove(e.path());
      fs::create_symlink(image, e.path());
    }
    ASSERT_FALSE(fs::is_empty(trap));
  }
  enum Expect { kSucceeds, kAny, kRefused };
  struct Step {
    std::string args;
    Expect expect = kSucceeds;
  } steps[] = {
      {"sources"},
      {"source " + img},
      {"source " + img + " --volume"},
      {"source " + img + " --disk"},
      {"scan " + img + " -q"},
      {"scan " + img + " -q --disk --step 1"},
      {"scan " + img + " -q --save " + Q(sif) + " --content " + Q(spc)},
      {"recover " + img + " -q -o " + Q(dir / "a.mdf") + " --report " + Q(dir / "a.json")},
      {"recover " + img + " -q --all-space -o " + Q(dir / "b.mdf")},
      {"recover --scan-info " + Q(sif) + " " + img + " -q -o " + Q(dir / "c.mdf")},
      {"recover --scan-info " + Q(sif) + " --content " + Q(spc) + " -q -o " + Q(dir / "d.mdf")},
      {"export " + img + " -q --fragments all --combined " + Q(dir / "all.bin")},
      {"export " + img + " -q --fragments all --per-fragment " + Q(dir / "pieces")},
      {"export --scan-info " + Q(sif) + " " + img + " -q --fragments all --combined " + Q(dir / "saved.bin")},
      {"compare " + img + " " + Q(dir / "a.mdf"), kAny},
      {"compare " + Q(dir / "a.mdf") + " " + img, kAny},
      // Outputs that are the source: refused before anything is created.
      {"recover " + img + " -q -o " + img, kRefused},
      {"recover " + img + " -q -o " + Q(link), kRefused},
      {"recover " + img + " -q -o " + Q(hard), kRefused},
      {"recover " + Q(link) + " -q -o " + Q(hard), kRefused},
      {"recover " + img + " -q -o " + Q(dir / "e.mdf") + " --report " + Q(link), kRefused},
      {"recover --scan-info " + Q(sif) + " --content " + Q(spc) + " -q -o " + Q(spc), kRefused},
      {"export " + img + " -q --fragments all --combined " + img, kRefused},
      {"export " + img + " -q --fragments all --combined " + Q(hard), kRefused},
      {"export " + img + " -q --fragments all --per-fragment " + Q(trap), kRefused},
      {"scan " + img + " -q --save " + img, kRefused},
      {"scan " + img + " -q --save " + Q(dir / "t.sif") + " --content " + Q(link), kRefused},
  };
  const bool traced = test::Run("command -v strace >/dev/null") == 0;
  if (!traced) std::cerr << "strace not installed: opens of the source are not traced\n";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    std::string out;
    const int rc = test::Run(cli + " " + s.args, &out);
    if (s.expect == kSucceeds) {
      EXPECT_EQ(rc, 0) << out;
    }
    if (s.expect == kRefused) {
      EXPECT_EQ(rc, 1) << out;
      EXPECT_NE(out.find("(OUTPUT IS THE SOURCE)"), std::string::npos) << out;
    }
    if (traced) {
      // Again under strace. LeakSanitizer cannot run under ptrace, so a
      // sanitizer build's leak check (done in the run above) is off here.
      const fs::path trace = dir / "trace.txt";
      test::Run("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq --seccomp-bpf "
                "-e trace=open,openat,creat,truncate,ftruncate -o " + Q(trace) + " " + cli + " " + s.args,
                &out);
      EXPECT_EQ(WritingOpens(trace, {image, link, hard, trap}), std::vector<std::string>{}) << out;
    }
    EXPECT_TRUE(test::TakeSnapshot(image) == before) << "the source changed";
  }
  EXPECT_EQ(test::ReadFileBytes(dir / "a.mdf"), test::ReadFileBytes(dir / "db.mdf"));
  EXPECT_FALSE(fs::exists(dir / "e.mdf")) << "a refused command created its other output";

  // The same road through the core: the source stays open for reading only.
  Session session;
  test::FakePerson person;
  test::RecoverOptions ro;
  ro.volume = true;
  test::Recovery r = test::RecoverImage(session, person, image, dir / "core.mdf", ro);
  EXPECT_TRUE(r.written.complete);
  const std::vector<int> modes = test::OpenAccessModes(image);
  ASSERT_FALSE(modes.empty()) << "the session holds its source open";
  for (int m : modes) EXPECT_EQ(m, O_RDONLY);
  EXPECT_TRUE(test::TakeSnapshot(image) == before) << "the source changed";
}

}  // namespace
}  // namespace sorrelon
