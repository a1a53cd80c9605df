// The container opener: every kind reads the raw image's bytes, read-only;
// recognised inputs that are not read are named and refused; damaged
// containers give a clear error or fail only the reads they cannot serve.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "storage/device.h"
#include "storage/output_guard.h"
#include "tests/support/containers.h"
#include "tests/support/fsimage.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

#ifdef SORRELON_CONTAINERS

// Skips the current test, naming the package to install, when the external tool p cannot be found.
// It expands to a bare if statement, so it is used as a statement of its own.
#define REQUIRE_PROGRAM(p, package) \
  if (!test::HaveProgram(p)) GTEST_SKIP() << p << " not found (install " << package << ")"

// An empty result means the read failed. That makes equality with a Slice fail, and callers test
// empty() to detect an unreadable range.
std::vector<uint8_t> Bytes(Device& d, uint64_t offset, size_t n) {
  std::vector<uint8_t> b(n);
  if (!d.ReadAt(offset, b.data(), n)) b.clear();
  return b;
}

// No bounds check is made: callers keep offset + n within v.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t offset, size_t n) {
  return std::vector<uint8_t>(v.begin() + offset, v.begin() + offset + n);
}

// A 4 MiB raw image of pseudo-random bytes (nothing compresses or reads as
// zero by accident).
fs::path RandomRaw(const fs::path& dir, int64_t bytes = 4 << 20) {
  // The fixed seed 7 gives the same bytes on every run, so a failing offset can be reproduced.
  fs::path raw = dir / "raw.img";
  EXPECT_TRUE(test::WriteRandomFile(raw, bytes, 7));
  return raw;
}

// Each container kind whose tool is installed is built from the same raw image. The kind must be
// opened under its own format name, at the raw image's size, and return identical bytes.
TEST(ContainerOpen, EveryKindReadsTheRawBytesAndOpensItsFilesReadOnly) {
  auto dir = test::TempDir("containers_bytes");
  const fs::path raw = RandomRaw(dir);
  const auto rawBytes = test::ReadFileBytes(raw);
  for (const test::ContainerKind& kind : test::ContainerKinds()) {
    SCOPED_TRACE(kind.name);
    // A kind whose tool is missing is skipped without failing, so this test only covers the kinds
    // the machine can build.
    if (!test::HaveProgram(kind.tool)) continue;
    const fs::path made = test::MakeContainer(kind, raw, dir);
    ASSERT_FALSE(made.empty());
    OpenedDevice d = OpenDeviceReadOnly(made.string());
    ASSERT_TRUE(d.device) << d.error;
    // d.format only has to start with kind.format, so a kind may add detail after its name.
    EXPECT_EQ(d.format.rfind(kind.format, 0), 0u) << d.format;
    ASSERT_EQ(d.device->Size(), int64_t(rawBytes.size()));
    // Reads across cluster, grain, chunk and part boundaries, and at the end.
    for (uint64_t at : {0ull, 511ull * 512, 65536ull - 512, 3ull << 20, (4ull << 20) - 4096})
      EXPECT_TRUE(Bytes(*d.device, at, 4096) == Slice(rawBytes, at, 4096)) << "at " << at;
    // This read starts 512 bytes before the end and asks for 1024, so it straddles the end. It
    // must fail as a whole rather than return a short read.
    EXPECT_FALSE(d.device->ReadAt(rawBytes.size() - 512, std::vector<uint8_t>(1024).data(), 1024)) << "past the end";
    auto modes = test::OpenAccessModes(made);
    // A non-empty list is required so the O_RDONLY check below cannot pass with nothing to check.
    ASSERT_FALSE(modes.empty());
    for (int m : modes) EXPECT_EQ(m, O_RDONLY);
  }
}

// A file that starts (or ends) with `magic` at `at`, 8 KiB long.
fs::path WithMagic(const fs::path& dir, const std::string& name, size_t at, const std::string& magic, bool atEnd = false) {
  // The 0x5a filler keeps the rest of the file from reading as zeros. With atEnd the magic is
  // placed relative to the last 512 bytes: at = 0 puts it at 8192 - 512 = 7680.
  std::vector<uint8_t> b(8192, 0x5a);
  const size_t where = atEnd ? b.size() - 512 + at : at;
  std::copy(magic.begin(), magic.end(), b.begin() + where);
  test::WriteFileBytes(dir / name, b);
  return dir / name;
}

TEST(ContainerOpen, RecognisedInputsThatAreNotReadAreNamedAndRefused) {
  auto dir = test::TempDir("containers_refused");
  struct Case {
    const char* file;
    size_t at;
    std::string magic;
    const char* says;
  };
  // Each file carries only a kind's magic at its offset, never a full container. Refusal must come
  // from those bytes, and the error must name both the path and the kind.
  const Case cases[] = {
      {"disk.vdi", 0x40, std::string("\x7f\x10\xda\xbe", 4), "VirtualBox disk image (VDI)"},
      {"disk.Ex01", 0, std::string("EVF2\r\n\x81\x00", 8), "Ex01"},
      {"files.Lx01", 0, std::string("LEF2\r\n\x81\x00", 8), "logical evidence file"},
      {"files.L01", 0, std::string("LVF\x09\x0d\x0a\xff\x00", 8), "logical evidence file"},
      {"vm.ova", 257, "ustar", "tar archive (an OVA is one)"},
      {"disk.zip", 0, "PK\x03\x04", "zip archive"},
      {"disk.img.gz", 0, "\x1f\x8b\x08", "gzip"},
      {"disk.img.xz", 0, std::string("\xfd" "7zXZ\x00", 6), "xz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = WithMagic(dir, c.file, c.at, c.magic);
    OpenedDevice d = OpenDeviceReadOnly(p.string());
    EXPECT_FALSE(d.device);
    EXPECT_NE(d.error.find(p.string()), std::string::npos) << d.error;
    EXPECT_NE(d.error.find(c.says), std::string::npos) << d.error;
  }
  // A file whose start is one container's and whose end another's is not
  // guessed at.
  fs::path both = WithMagic(dir, "both.img", 0, "QFI\xfb");
  {
    // The stream is scoped so it is closed, and its write reaches the file, before the file is
    // opened below.
    std::fstream f(both, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 7680 is the start of the last 512 bytes of the 8 KiB file.
    f.seekp(8192 - 512);
    f.write("conectix", 8);
  }
  OpenedDevice d = OpenDeviceReadOnly(both.string());
  EXPECT_FALSE(d.device);
  // Both candidate kinds must appear in the error instead of either one being picked.
  EXPECT_NE(d.error.find("QCOW"), std::string::npos) << d.error;
  EXPECT_NE(d.error.find("VHD"), std::string::npos) << d.error;
  // Other bytes stay a raw image, whatever the name.
  OpenedDevice plain = OpenDeviceReadOnly(WithMagic(dir, "plain.vhdx", 0, "NOTHING").string());
  ASSERT_TRUE(plain.device) << plain.error;
  EXPECT_EQ(plain.format, "");
  EXPECT_EQ(plain.device->Size(), 8192);
}

TEST(ContainerOpen, ARealEx01IsRefusedByName) {
  REQUIRE_PROGRAM("ewfacquire", "ewf-tools");
  auto dir = test::TempDir("containers_ex01");
  const fs::path raw = RandomRaw(dir, 1 << 20);
  // With -t the base name is dir/disk, so the segment this format writes is disk.Ex01.
  ASSERT_EQ(test::Run("ewfacquire -u -q -f encase7-v2 -t '" + (dir / "disk").string() + "' '" + raw.string() + "'"), 0);
  OpenedDevice d = OpenDeviceReadOnly((dir / "disk.Ex01").string());
  EXPECT_FALSE(d.device);
  EXPECT_NE(d.error.find("Ex01"), std::string::npos) << d.error;
}

TEST(ContainerOpen, SplitRawPartsOfUnequalSizeReadAsOneImage) {
  auto dir = test::TempDir("containers_split");
  const fs::path raw = RandomRaw(dir, 1 << 20);
  const auto rawBytes = test::ReadFileBytes(raw);
  // The cuts give parts of 300000, 1, 399999 and 348576 bytes. The one-byte second part tests a
  // read that takes a single byte from one file.
  const size_t cuts[] = {0, 300000, 300001, 700000, rawBytes.size()};
  for (int i = 0; i + 1 < 5; ++i) {
    char name[32];
    // %03d names the parts d.001 to d.004.
    std::snprintf(name, sizeof name, "d.%03d", i + 1);
    test::WriteFileBytes(dir / name, Slice(rawBytes, cuts[i], cuts[i + 1] - cuts[i]));
  }
  OpenedDevice d = OpenDeviceReadOnly((dir / "d.001").string());
  ASSERT_TRUE(d.device) << d.error;
  EXPECT_EQ(d.files.size(), 4u) << "every part is named, so the guard keeps outputs off each";
  {
    // Protecting the opened path and every listed part makes the guard refuse any of them as an
    // output, shown here for the third part.
    OutputGuard guard;
    guard.Protect((dir / "d.001").string());
    for (const std::string& f : d.files) guard.Protect(f);
    EXPECT_EQ(guard.Check((dir / "d.003").string()), OutputRefusal::kIsSource);
  }
  EXPECT_EQ(d.format, "split raw (4 parts)");
  ASSERT_EQ(d.device->Size(), int64_t(rawBytes.size()));
  // 299487 + 1024 reaches 300511 and 299800 + 1024 reaches 300824, so both reads pass through the
  // one-byte part into the third. 699000 crosses from the third part into the fourth at 700000,
  // and the last read ends exactly at 1 MiB.
  for (uint64_t at : {0ull, 299999ull - 512, 300000ull - 200, 699000ull, (1ull << 20) - 1024})
    EXPECT_TRUE(Bytes(*d.device, at, 1024) == Slice(rawBytes, at, 1024)) << "at " << at;
  // A later part, or a first part alone, is an ordinary raw file.
  OpenedDevice second = OpenDeviceReadOnly((dir / "d.002").string());
  ASSERT_TRUE(second.device);
  EXPECT_EQ(second.format, "");
  // With d.002 gone, d.001 has no next part, so it opens as a plain raw file of 300000 bytes.
  fs::remove(dir / "d.002");
  OpenedDevice alone = OpenDeviceReadOnly((dir / "d.001").string());
  ASSERT_TRUE(alone.device);
  EXPECT_EQ(alone.format, "");
  EXPECT_EQ(alone.device->Size(), 300000);
}

TEST(ContainerOpen, DamagedContainersGiveAClearErrorNamingTheFile) {
  REQUIRE_PROGRAM("qemu-img", "qemu-utils");
  auto dir = test::TempDir("containers_damaged");
  const fs::path raw = RandomRaw(dir);
  struct Case {
    const char* kind;  // from ContainerKinds
    int64_t keep;      // bytes kept of the made file
    const char* says;
  };
  // Each case cuts the made file down to keep bytes before opening it.
  const Case cases[] = {
      {"VHDX", 1 << 20, "not a readable VHDX image"},
      {"VHD (dynamic)", 100000, "not a readable VHD image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const auto& kind : test::ContainerKinds()) {
      if (kind.name != std::string(c.kind)) continue;
      const fs::path made = test::MakeContainer(kind, raw, dir);
      ASSERT_FALSE(made.empty());
      fs::resize_file(made, uintmax_t(c.keep));
      OpenedDevice d = OpenDeviceReadOnly(made.string());
      EXPECT_FALSE(d.device);
      // The error must begin with the path, then the kind's message, then a further reason after
      // ": ".
      EXPECT_EQ(d.error.rfind(made.string() + ": " + c.says + ": ", 0), 0u) << d.error;
    }
  }
}

TEST(ContainerOpen, AQcow2WithACorruptL2EntryFailsOnlyThatClustersReads) {
  REQUIRE_PROGRAM("qemu-img", "qemu-utils");
  auto dir = test::TempDir("containers_l2");
  const fs::path raw = RandomRaw(dir);
  const auto rawBytes = test::ReadFileBytes(raw);
  const fs::path q = dir / "disk.qcow2";
  ASSERT_EQ(test::Run("qemu-img convert -O qcow2 '" + raw.string() + "' '" + q.string() + "'"), 0);
  // The first L2 table's first entry (cluster 0 of the disk) points far past
  // the end of the file.
  auto b = test::ReadFileBytes(q);
  // Reads 8 bytes at the given offset of the file as a big-endian unsigned value.
  auto be64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
  };
  // l1 is the value at byte 40, and l2 is the first entry found at l1, masked to an offset. The
  // assertion below requires that offset to be non-zero before anything is written there.
  const uint64_t l1 = be64(40), l2 = be64(l1) & 0x00fffffffffffe00ull;
  ASSERT_GT(l2, 0u);
  const uint8_t bad[8] = {0x80, 0, 0, 0x7f, 0xff, 0xff, 0, 0};
  // The first entry of that L2 table, which maps the disk's first cluster, is overwritten with the
  // bad bytes.
  std::copy(bad, bad + 8, b.begin() + l2);
  test::WriteFileBytes(q, b);

  OpenedDevice d = OpenDeviceReadOnly(q.string());
  ASSERT_TRUE(d.device) << d.error;
  EXPECT_TRUE(Bytes(*d.device, 0, 512).empty()) << "cluster 0 cannot be read";
  // The test treats clusters as 65536 bytes, so a read at 65536 uses the next L2 entry, which is
  // untouched and must still return the raw bytes.
  EXPECT_TRUE(Bytes(*d.device, 65536, 4096) == Slice(rawBytes, 65536, 4096)) << "cluster 1 reads";
}

// The library copies past its buffer when a cluster's data runs past the end
// of the file: such clusters fail their reads before reaching it (the
// sanitizer build would catch the copy).
TEST(ContainerOpen, ATruncatedQcow2ReadsTheClustersItStillHolds) {
  REQUIRE_PROGRAM("qemu-img", "qemu-utils");
  auto dir = test::TempDir("containers_qcow_cut");
  const fs::path raw = RandomRaw(dir);
  const auto rawBytes = test::ReadFileBytes(raw);
  const fs::path q = dir / "disk.qcow2";
  ASSERT_EQ(test::Run("qemu-img convert -O qcow2 '" + raw.string() + "' '" + q.string() + "'"), 0);
  // Removing 65536 + 1000 bytes drops the last 64 KiB cluster and 1000 bytes of the one before it.
  fs::resize_file(q, fs::file_size(q) - 65536 - 1000);  // the last cluster lost, the one before cut short

  OpenedDevice d = OpenDeviceReadOnly(q.string());
  ASSERT_TRUE(d.device) << d.error;
  EXPECT_TRUE(Bytes(*d.device, 0, 65536) == Slice(rawBytes, 0, 65536));
  int failed = 0;
  // The 4 MiB image is read in 64 clusters of 65536 bytes. Every cluster that reads must match the
  // raw bytes, and exactly the 2 damaged ones must fail.
  for (uint64_t at = 0; at < rawBytes.size(); at += 65536) {
    auto got = Bytes(*d.device, at, 65536);
    if (got.empty()) ++failed;
    else EXPECT_TRUE(got == Slice(rawBytes, at, 65536)) << "at " << at;
  }
  EXPECT_EQ(failed, 2);
}

TEST(ContainerOpen, AnE01WithAMissingSegmentOrABadChunk) {
  REQUIRE_PROGRAM("ewfacquire", "ewf-tools");
  auto dir = test::TempDir("containers_e01");
  const fs::path raw = RandomRaw(dir);
  const auto rawBytes = test::ReadFileBytes(raw);
  // With -c none the chunks are stored uncompressed, so the raw bytes appear verbatim in the
  // segment files, which the search below relies on. -S sets the segment size so the image spans
  // several files.
  ASSERT_EQ(test::Run("ewfacquire -u -q -c none -S 1MiB -t '" + (dir / "disk").string() + "' '" + raw.string() + "'"), 0);
  ASSERT_TRUE(fs::exists(dir / "disk.E03"));

  // A chunk whose stored bytes changed fails its checksum: a read failure,
  // the other chunks read.
  auto e01 = test::ReadFileBytes(dir / "disk.E01");
  const size_t at = 100000;  // a byte of the disk inside the first chunks, uncompressed
  // The 64 raw bytes starting at disk offset 100000 are found in the first segment, and their
  // first byte is flipped.
  auto it = std::search(e01.begin(), e01.end(), rawBytes.begin() + at, rawBytes.begin() + at + 64);
  ASSERT_NE(it, e01.end());
  *it ^= 0xff;
  test::WriteFileBytes(dir / "disk.E01", e01);
  {
    OpenedDevice d = OpenDeviceReadOnly((dir / "disk.E01").string());
    ASSERT_TRUE(d.device) << d.error;
    // 100000 / 512 * 512 = 99840, the start of the sector that holds the flipped byte. A read of
    // that sector must fail, while a chunk at 1 MiB still reads correctly.
    EXPECT_TRUE(Bytes(*d.device, at / 512 * 512, 512).empty()) << "the damaged chunk";
    EXPECT_TRUE(Bytes(*d.device, 1 << 20, 4096) == Slice(rawBytes, 1 << 20, 4096)) << "another chunk";
  }

  // Every segment is part of the source: none may be an output.
  {
    const std::string cli = std::string("'") + SORRELON_CLI + "' ";
    std::string out;
    for (const char* segment : {"disk.E01", "disk.E02", "disk.E03"}) {
      SCOPED_TRACE(segment);
      const auto before = test::ReadFileBytes(dir / segment);
      // scan is asked to save onto each segment in turn. Each run must exit 1, print the
      // source-output refusal, and leave the segment's bytes unchanged.
      EXPECT_EQ(test::Run(cli + "scan '" + (dir / "disk.E01").string() + "' -q --save '" + (dir / segment).string() +
                              "'", &out),
                1) << out;
      EXPECT_NE(out.find("(OUTPUT IS THE SOURCE)"), std::string::npos) << out;
      EXPECT_EQ(test::ReadFileBytes(dir / segment), before);
    }
  }

  // Removing the middle segment makes opening fail. The error starts with the first segment's path
  // and mentions a segment.
  fs::remove(dir / "disk.E02");
  OpenedDevice d = OpenDeviceReadOnly((dir / "disk.E01").string());
  EXPECT_FALSE(d.device);
  EXPECT_EQ(d.error.rfind((dir / "disk.E01").string() + ": ", 0), 0u) << d.error;
  EXPECT_NE(d.error.find("segment"), std::string::npos) << d.error;
}

TEST(ContainerOpen, BackingFilesAndParentsAreOpenedAndAMissingOneIsNamed) {
  REQUIRE_PROGRAM("qemu-img", "qemu-utils");
  auto dir = test::TempDir("containers_parent");
  const fs::path raw = RandomRaw(dir);
  const auto rawBytes = test::ReadFileBytes(raw);
  for (const char* format : {"qcow2", "vmdk"}) {
    SCOPED_TRACE(format);
    const std::string base = std::string("base.") + format, over = std::string("over.") + format;
    // Both commands run inside dir with relative names, so over refers to base by its bare name,
    // which is how the error below can name it.
    ASSERT_EQ(test::Run("cd '" + dir.string() + "' && qemu-img convert -O " + format + " raw.img " + base +
                        " && qemu-img create -f " + format + " -b " + base + " -F " + format + " " + over),
              0);
    {
      OpenedDevice d = OpenDeviceReadOnly((dir / over).string());
      ASSERT_TRUE(d.device) << d.error;
      // The overlay is created empty, so bytes at 3 MiB can only come from the base image.
      EXPECT_TRUE(Bytes(*d.device, 3 << 20, 4096) == Slice(rawBytes, 3 << 20, 4096)) << "read through the parent";
    }
    fs::remove(dir / base);
    OpenedDevice d = OpenDeviceReadOnly((dir / over).string());
    EXPECT_FALSE(d.device);
    EXPECT_EQ(d.error.rfind((dir / over).string() + ": ", 0), 0u) << d.error;
    // With the base gone, the overlay cannot be opened, and the error starts with the overlay's
    // path and names the missing base.
    EXPECT_NE(d.error.find(base), std::string::npos) << d.error;
  }
}

TEST(ContainerOpen, SourceAndScanSayWhichFormatAndVirtualSizeTheyRead) {
  REQUIRE_PROGRAM("qemu-img", "qemu-utils");
  auto dir = test::TempDir("containers_cli");
  test::FatVolume fat;
  ASSERT_TRUE(fat.Create(dir / "fat.img"));
  // virtualSize must equal the raw image's byte count, since the VHDX is converted from it.
  const std::string size = std::to_string(fs::file_size(dir / "fat.img"));
  ASSERT_EQ(test::Run("qemu-img convert -O vhdx '" + (dir / "fat.img").string() + "' '" + (dir / "fat.vhdx").string() + "'"), 0);
  const std::string cli = std::string("'") + SORRELON_CLI + "' ";
  std::string out;
  EXPECT_EQ(test::Run(cli + "source '" + (dir / "fat.vhdx").string() + "'", &out), 0) << out;
  EXPECT_NE(out.find("label5: FAT32\n"), std::string::npos) << out;
  EXPECT_NE(out.find("imageFormat: VHDX\nvirtualSize: " + size + "\n"), std::string::npos) << out;
  EXPECT_EQ(test::Run(cli + "source '" + (dir / "fat.img").string() + "'", &out), 0) << out;
  // source reports a raw image as "raw", although OpenDeviceReadOnly gives raw files an empty
  // format.
  EXPECT_NE(out.find("imageFormat: raw\n"), std::string::npos) << out;
  EXPECT_EQ(test::Run(cli + "scan '" + (dir / "fat.vhdx").string() + "'", &out), 0) << out;
  EXPECT_NE(out.find("(IMAGE FORMAT): VHDX, " + size + " bytes"), std::string::npos) << out;
  // A refused input fails with its reason.
  WithMagic(dir, "vm.ova", 257, "ustar");
  // A refused container makes scan exit 1 with the reason.
  EXPECT_EQ(test::Run(cli + "scan '" + (dir / "vm.ova").string() + "'", &out), 1) << out;
  EXPECT_NE(out.find("tar archive"), std::string::npos) << out;
}

#else

// Without container support a single skipped test stands in for the whole group, so the build
// still reports why nothing ran.
TEST(ContainerOpen, Skipped) {
  GTEST_SKIP() << "built without libvhdi, libvmdk, libqcow and libewf (bash scripts/setup installs them)";
}

#endif

}  // namespace
}  // namespace sorrelon
