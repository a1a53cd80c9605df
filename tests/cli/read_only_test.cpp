// Every command of the command line, run against a volume image that held a
// deleted database file, leaves the image's bytes and modification time as
// they were; where strace is installed, no command opens it for writing, not
// even when told to write its output onto it (by its name, a symbolic link, a
// hard link, a folder of links): those commands are refused. The same holds
// for a real block device: a read-only loop device over the image, which
// `sorrelon sources` lists. A whole recovery through the core holds the image
// open for reading only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/session.h"
#include "tests/support/failing_disk.h"
#include "tests/support/fake_person.h"
#include "tests/support/fsimage.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Lines of an strace log that open one of `names` (the source and its links)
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

// A FAT32 volume image that held a deleted, fragmented database file.
struct DeletedFileVolume {
  fs::path dir, image;
  explicit DeletedFileVolume(const std::string& name) {
    dir = test::TempDir(name);
    image = dir / "vol.img";
    mdfgen::Options o;
    o.pages = 400;
    EXPECT_TRUE(mdfgen::WriteFile(dir / "db.mdf", o));
    test::FatVolume fat;
    test::FatOptions fo;
    fo.sectorsPerCluster = 1;  // the smallest FAT32 volume (about 33 MB)
    EXPECT_TRUE(fat.Create(image, fo));
    EXPECT_TRUE(fat.CopyInFragmented(dir / "db.mdf", "DB.MDF", 3));
    EXPECT_TRUE(fat.Delete("DB.MDF"));
  }
};

// Runs every command against `source` (outputs into `dir`); after each, the
// source still reads as `before` and, under strace, nothing opened it for
// writing. The recovered file equals the deleted one.
void EveryCommandLeavesTheSource(const fs::path& dir, const fs::path& source,
                                 const std::function<test::FileSnapshot()>& snapshot) {
  const test::FileSnapshot before = snapshot();
  ASSERT_FALSE(before.sha.empty());
  const std::string cli = SORRELON_CLI, img = Q(source);
  const fs::path sif = dir / "s.sif", spc = dir / "s.spc";
  fs::remove_all(dir / "pieces");
  fs::create_directories(dir / "pieces");
  // The source under other names (a hard link where it is a file), and a
  // folder whose every fragment file name is a link to it.
  const fs::path link = dir / "link.img", hard = dir / "hard.img", trap = dir / "trap";
  for (const fs::path& p : {link, hard, trap}) fs::remove_all(p);
  fs::create_symlink(source, link);
  const bool hardLinked = fs::is_regular_file(source);
  if (hardLinked) fs::create_hard_link(source, hard);
  fs::create_directories(trap);
  {
    test::Run(cli + " export " + img + " -q --fragments all --per-fragment " + Q(trap));
    for (const auto& e : fs::directory_iterator(trap)) {
      fs::remove(e.path());
      fs::create_symlink(source, e.path());
    }
    ASSERT_FALSE(fs::is_empty(trap));
  }
  const fs::path same = hardLinked ? hard : link;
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
      {"recover " + img + " -q -o " + Q(same), kRefused},
      {"recover " + Q(link) + " -q -o " + Q(same), kRefused},
      {"recover " + img + " -q -o " + Q(dir / "e.mdf") + " --report " + Q(link), kRefused},
      {"recover --scan-info " + Q(sif) + " --content " + Q(spc) + " -q -o " + Q(spc), kRefused},
      {"export " + img + " -q --fragments all --combined " + img, kRefused},
      {"export " + img + " -q --fragments all --combined " + Q(same), kRefused},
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
      EXPECT_NE(out.find("输出文件不能"), std::string::npos) << out;  // the guard's message
    }
    if (traced) {
      // Again under strace. LeakSanitizer cannot run under ptrace, so a
      // sanitizer build's leak check (done in the run above) is off here.
      const fs::path trace = dir / "trace.txt";
      test::Run("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq --seccomp-bpf "
                "-e trace=open,openat,creat,truncate,ftruncate -o " + Q(trace) + " " + cli + " " + s.args,
                &out);
      EXPECT_EQ(WritingOpens(trace, {source, link, hard, trap}), std::vector<std::string>{}) << out;
    }
    EXPECT_TRUE(snapshot() == before) << "the source changed";
  }
  for (const char* out : {"a.mdf", "b.mdf", "c.mdf", "d.mdf"})
    EXPECT_EQ(test::ReadFileBytes(dir / out), test::ReadFileBytes(dir / "db.mdf")) << out;
  EXPECT_FALSE(fs::exists(dir / "e.mdf")) << "a refused command created its other output";
}

TEST(ReadOnlyCommands, NoCommandChangesTheSource) {
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mdel"})) return;
  DeletedFileVolume v("cli_read_only");
  const fs::path& image = v.image;
  const fs::path& dir = v.dir;
  const test::FileSnapshot before = test::TakeSnapshot(image);
  EveryCommandLeavesTheSource(dir, image, [&] { return test::TakeSnapshot(image); });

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

// A real block device: a read-only loop device over the volume image. The
// menu lists it, every command recovers from it, and neither the device's
// bytes nor the image behind it change.
TEST(ReadOnlyCommands, NoCommandChangesABlockDevice) {
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mdel"})) return;
  DeletedFileVolume v("cli_read_only_device");
  test::LoopDevice loop;
  if (std::string why = loop.Attach(v.image); !why.empty()) GTEST_SKIP() << why;
  std::string listed;
  ASSERT_EQ(test::Run(std::string(SORRELON_CLI) + " sources", &listed), 0);
  EXPECT_NE(listed.find(loop.Path() + " " + v.image.string()), std::string::npos) << listed;
  const test::FileSnapshot image = test::TakeSnapshot(v.image);
  EveryCommandLeavesTheSource(v.dir, loop.Path(), [&] {
    test::FileSnapshot s = test::TakeSnapshot(loop.Path());
    s.mtimeSec = s.mtimeNsec = 0;  // a device node's times follow udev, not its contents
    if (!(test::TakeSnapshot(v.image) == image)) s.sha = "the image behind the device changed";
    return s;
  });
}

}  // namespace
}  // namespace sorrelon
