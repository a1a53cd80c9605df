// Checkpoints of a scan: a scan stopped anywhere and resumed from its saved
// checkpoint ends with the records of a scan that was never stopped; the
// checkpoint's text reads back as written and anything else is refused; a
// scan-info file written after its checkpoint (a kill between the two
// renames) gives back the checkpoint's own state.
#include "scan/checkpoint.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/bytes.h"
#include "catalogue/scan_info.h"
#include "page/page.h"
#include "scan/free_space.h"
#include "tests/support/fake_person.h"
#include "tests/support/image.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;
using test::Image;
using test::SimplePage;

void PutRun(Image& img, int64_t sector, int32_t firstPage, int32_t count, uint16_t fileId = 1) {
  for (int32_t i = 0; i < count; ++i) img.Put(sector + 16 * i, SimplePage(firstPage + i, fileId));
}

// A disk with every kind of record the scan makes: a file-header run, a
// lonely header page, runs joined across gaps (one of them across an
// unreadable sector, which must keep them apart), a foreign file's run, and
// runs close enough together that a stop can fall between two of them.
struct Disk {
  fs::path dir, image;
  std::set<int64_t> bad{40100};
  explicit Disk(const std::string& name) : dir(test::TempDir(name)), image(dir / "d.img") {
    Image img(90000);
    std::vector<uint8_t> p0 = SimplePage(0, 1, page::kFileHeader, 99);
    PutLe16(&p0[8190], 96);
    PutLe32(&p0[100], 400);
    PutLe32(&p0[104], 0xFFFFFFFFu);
    img.Put(64, p0);  // no page 1 behind it: recorded alone in deep mode
    img.Put(2000, p0);
    img.Put(2016, SimplePage(1, 1, page::kPfs, 99));
    PutRun(img, 2032, 2, 30);
    PutRun(img, 2032 + 16 * 40, 42, 10);  // joined to the header run across a gap
    for (int i = 0; i < 30; ++i) PutRun(img, 8000 + 1000 * i, 100 + 20 * i, 5 + i % 7);
    PutRun(img, 40000, 1000, 4);
    PutRun(img, 40000 + 16 * 8, 1008, 4);  // a gap holding the unreadable sector 40100: not joined at step 1
    PutRun(img, 60000, 2000, 6, 2);        // another file's pages
    for (int i = 0; i < 30; ++i) PutRun(img, 61000 + 900 * i, 3000 + 12 * i, 3);
    img.Write(image);
  }
};

struct Scanner {
  DataSource ds;
  std::unique_ptr<SectorReader> reader;
  Catalogue cat;
  FreeSpaceMap map;
  std::atomic<bool> stop{false};
  test::FakePerson person;
  ScanParams params;

  Scanner(const Disk& disk, int32_t step) {
    ds.sourceChosen = true;
    ds.devicePath = disk.image.string();
    ds.sectorBound = int64_t(fs::file_size(disk.image) / 512);
    ds.endSector = ds.sectorBound;
    reader = std::make_unique<test::FaultyReader>(ds, disk.bad);
    params.begin = 0;
    params.end = ds.sectorBound;
    params.sectorsPerCluster = step;
    params.recordLonelyHeaders = true;
  }
  ScanEnd Run(const ScanRun& run = {}) { return RunScan(params, ds, *reader, cat, map, stop, person, run); }
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const Fragment& f : cat.store.items()) out.push_back(f.ToLine());
    return out;
  }
};

TEST(ScanCheckpoint, AScanStoppedAnywhereAndResumedFindsWhatAnUninterruptedScanFinds) {
  Disk disk("checkpoint_resume");
  for (int32_t step : {1, 8}) {
    Scanner whole(disk, step);
    ASSERT_EQ(whole.Run(), ScanEnd::Finished);
    const std::vector<std::string> expected = whole.Records();
    ASSERT_GT(expected.size(), 40u);

    // Stopped at sectors where the scan holds state: right after the lonely
    // header, inside and after the header run, in the gap it is joined
    // across, just after the unreadable sector and before the run it keeps
    // apart, at the other file's run; and at sectors spread over the disk.
    std::vector<int64_t> stopAt = {65, 2001, 2100, 2400, 2600, 40001, 40070, 40101, 40127, 60001, 61001};
    for (int64_t s = 500; s < 90000; s += 4999) stopAt.push_back(s);
    for (int64_t target : stopAt) {
      const std::string saved = (disk.dir / ("s" + std::to_string(step) + "_" + std::to_string(target) + ".sif")).string();
      Scanner first(disk, step);
      ScanCheckpoint cp;
      cp.sourceSectors = first.ds.sectorBound;
      cp.params = first.params;
      ScanRun run;
      run.checkpointSeconds = 0;  // offered at every step: written once the target is reached
      run.checkpoint = [&](const ScanPosition& at) {
        if (at.next < target) return;
        cp.position = at;
        ASSERT_TRUE(WriteCheckpoint(saved, first.cat.store, cp, OutputGuard{}));
        first.stop = true;
      };
      ASSERT_EQ(first.Run(run), ScanEnd::Stopped);

      std::string why;
      auto progress = ReadCheckpoint(saved, &why);
      ASSERT_TRUE(progress) << why;
      EXPECT_EQ(progress->checkpoint.position, cp.position);
      Scanner second(disk, step);
      RestoreScanRecords(second.cat, std::move(progress->records));
      ScanRun resume;
      resume.resumeFrom = &progress->checkpoint.position;
      ASSERT_EQ(second.Run(resume), ScanEnd::Finished);
      EXPECT_EQ(second.Records(), expected) << "step " << step << ", stopped at sector " << cp.position.next;
      EXPECT_EQ(second.cat.fragmentList.size(), whole.cat.fragmentList.size());
      EXPECT_EQ(second.cat.startIndex.size(), expected.size());
    }
  }
}

TEST(ScanCheckpoint, TextReadsBackAsWrittenAndAnythingElseIsRefused) {
  ScanCheckpoint cp;
  cp.source = "/dev/disk/by-id/usb-某盘|1";
  cp.sourceSectors = 7814037168;
  cp.volume = true;
  cp.params.begin = 63;
  cp.params.end = 7814037168;
  cp.params.sectorsPerCluster = 8;
  cp.params.freeSpaceOnly = true;
  cp.params.scanFileId = 3;
  cp.params.limit = {true, 500000};
  cp.params.recordLonelyHeaders = true;
  cp.position = {123456789, 123456700, 4242, 99, "D:\\数据\\a.mdf(1.00 MB)"};
  cp.records = 4242;
  Fragment last;
  last.number = 4242;
  last.startSector = 123456000;
  last.endSector = 123456700;
  last.sizeKb = 350;
  last.startPage = 0;
  last.endPage = 43;
  last.remark = "D:\\数据\\a.mdf(1.00 MB)";
  cp.last = last;
  const std::string text = FormatCheckpoint(cp);
  auto back = ParseCheckpoint(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cp);

  auto without = [&](const std::string& key) {
    std::string t = text;
    const size_t at = t.find("\n" + key + "=");
    t.erase(at + 1, t.find('\n', at + 1) - at);
    return t;
  };
  auto replaced = [&](const std::string& key, const std::string& value) {
    return without(key) + key + "=" + value + "\n";
  };
  const std::string refused[] = {
      "",
      "sorrelon scan checkpoint 2\n",
      text.substr(text.find('\n') + 1),  // no first line
      without("next"),
      without("last"),
      replaced("counter", "-1"),
      replaced("volume", "2"),
      replaced("sectorsPerCluster", "0"),
      replaced("next", "12x"),
      replaced("source", "abc"),  // odd hexadecimal
      replaced("pendingRemark", "zz"),
      replaced("last", "00FF"),  // not a record
      replaced("records", "0"),  // a last record without records
      text + "next=1\n",         // a key twice
      text + "just words\n",
  };
  for (const std::string& t : refused) {
    std::string why;
    EXPECT_FALSE(ParseCheckpoint(t, &why)) << t;
    EXPECT_FALSE(why.empty());
  }
}

TEST(ScanCheckpoint, RecordsWrittenAfterTheCheckpointAreLeftToTheResumedScan) {
  auto dir = test::TempDir("checkpoint_newer");
  const std::string saved = (dir / "s.sif").string();
  FragmentStore store;
  for (int i = 0; i < 5; ++i) {
    Fragment f;
    f.number = i + 1;
    f.startSector = 1000 * (i + 1);
    f.startPage = 10 * i + 1;
    f.sizeKb = 16;
    f.endPage = f.startPage + 2;
    f.endSector = f.startSector + 32;
    store.Append(f);
  }
  ScanCheckpoint cp;
  cp.position.next = 4100;
  cp.position.counter = 4;
  FragmentStore atCheckpoint;
  for (int i = 0; i < 4; ++i) atCheckpoint.Append(store[i]);
  ASSERT_TRUE(WriteCheckpoint(saved, atCheckpoint, cp, OutputGuard{}));
  const auto written = ParseCheckpoint([&] {
    std::ifstream in(CheckpointPath(saved));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(written);

  // The scan went on: its fourth record grew and a fifth was found; the
  // scan-info file was replaced, then the program was killed before the
  // checkpoint was.
  store[3].sizeKb = 48;
  store[3].endPage += 4;
  store[3].endSector += 64;
  ASSERT_TRUE(WriteScanInfoFile(saved, store, OutputGuard{}));

  std::string why;
  auto progress = ReadCheckpoint(saved, &why);
  ASSERT_TRUE(progress) << why;
  ASSERT_EQ(progress->records.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(progress->records[size_t(i)].ToLine(), atCheckpoint[size_t(i)].ToLine());
  EXPECT_EQ(progress->checkpoint, *written);

  // A scan-info file shorter than its checkpoint says, or no checkpoint.
  store.Clear();
  ASSERT_TRUE(WriteScanInfoFile(saved, store, OutputGuard{}));
  EXPECT_FALSE(ReadCheckpoint(saved, &why));
  EXPECT_NE(why.find("holds 0 records"), std::string::npos) << why;
  fs::remove(CheckpointPath(saved));
  EXPECT_FALSE(ReadCheckpoint(saved, &why));
  EXPECT_NE(why.find("has finished"), std::string::npos) << why;
}

}  // namespace
}  // namespace sorrelon
