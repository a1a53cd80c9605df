/*
 * Saves the raw sectors of every store record to one file and serves them back, so fragments can
 * be read without the source. WriteContentFile walks the store in order, writing each record's
 * lead-in as read and its pages scrambled with one key, then a trailer carrying that key and the
 * cluster size. ContentFile::Open rebuilds each block's offset from the same store order, keeps
 * one index entry per start sector, reads the trailer and accepts the file only if its size equals
 * the summed blocks plus trailer. ReadContentSectors then answers ranges by lookup and
 * unscrambling. UseContentFile points a FragmentReader at such a file, and
 * RefreshDatabaseFileNames relabels list rows through that reader.
 */
#include "catalogue/content_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/bytes.h"
#include "catalogue/out_file.h"
#include "page/page.h"

namespace sorrelon {

int64_t ContentBlockBytes(const Fragment& f) {
  // A negative page count counts as none; for example 3 pages give 7,680 + 3 × 8,192 = 32,256
  // bytes.
  const int32_t pages = std::max<int32_t>(f.Pages(), 0);
  return kLeadInBytes + int64_t(kPageSize) * pages;
}

// The words are handled as native 32-bit values where the machine is
// little-endian (the loop then vectorises: an 8 KB page costs well under a
// microsecond), byte by byte elsewhere.
namespace {
template <bool kScramble>
void TransformWords(uint8_t* bytes, size_t n, uint32_t key) {
  const size_t words = n / 4;
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t w[256];
    // Words go through a 1 KB local buffer in batches of up to 256, so the bytes need no
    // particular alignment; any bytes past the last whole word are left untouched.
    for (size_t done = 0; done < words;) {
      const size_t m = std::min<size_t>(256, words - done);
      std::memcpy(w, bytes + 4 * done, 4 * m);
      // The two directions undo each other: rotl((rotr(w, 1) ^ key) ^ key, 1) gives back w, and
      // each word is handled on its own, so position in the page does not matter.
      for (size_t i = 0; i < m; ++i) w[i] = kScramble ? std::rotr(w[i], 1) ^ key : std::rotl(w[i] ^ key, 1);
      std::memcpy(bytes + 4 * done, w, 4 * m);
      done += m;
    }
  } else {
    // The byte path reads and writes the same little-endian words, so both paths produce identical
    // files.
    for (size_t i = 0; i < words; ++i) {
      uint8_t* p = bytes + 4 * i;
      PutLe32(p, kScramble ? RotR32(Le32(p), 1) ^ key : RotL32(Le32(p) ^ key, 1));
    }
  }
}
}  // namespace

void ScramblePage(uint8_t* bytes, size_t n, uint32_t key) { TransformWords<true>(bytes, n, key); }
void UnscramblePage(uint8_t* bytes, size_t n, uint32_t key) { TransformWords<false>(bytes, n, key); }

uint32_t NewContentKey() {
  static std::mutex m;
  // One generator, seeded once, is shared by every caller; the mutex serialises draws from it.
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  return std::uniform_int_distribution<uint32_t>(0, 2147483646u)(gen);
}

// ---- writing ----

namespace {

// Reads the 15 sectors before `start` from the live source. Sectors before
// sector 0 do not exist: that part of the lead-in is stored as zeros, so that
// a fragment at the very start of a source does not make the whole content
// file unwritable.
bool ReadLeadInLive(SectorReader& reader, int64_t start, uint8_t* buf) {
  if (start >= 15) return reader.ReadSectors(15, buf, start - 15);
  // For start 4, the 11 sectors before sector 0 become zeros and sectors 0 to 3 follow them; for
  // start 0 or below, the min keeps all 15 sectors as zeros.
  const int64_t missing = std::min<int64_t>(15, 15 - start);
  std::memset(buf, 0, size_t(missing) * 512);
  if (start <= 0) return true;
  return reader.ReadSectors(uint32_t(start), buf + missing * 512, 0);
}

}  // namespace

ContentWriteResult WriteContentFile(const std::string& path, const FragmentStore& store, SectorReader& reader,
                                    int16_t sectorsPerCluster, const OutputGuard& guard, Person& person,
                                    std::optional<uint32_t> key) {
  ContentWriteResult res;
  OutFile out;
  // On a creation failure the result comes back with created still false and no key.
  if (!out.Create(path, guard)) {
    person.Message(CreateFailedText(out), "提示");
    return res;
  }
  res.created = true;
  // The key is fixed before the first block, since every page of the file must use the same key
  // that the trailer records.
  res.key = key ? *key : NewContentKey();
  // Any failed write ends here: the file is closed without a trailer, complete stays false and
  // bytes reports what did reach the file.
  auto writeFailed = [&]() {
    out.Close();
    person.Message(WriteFailedText(path, out.error()), "提示");
    res.bytes = out.written();
    return res;
  };

  std::vector<uint8_t> buf(kPageSize);
  const size_t count = store.size();
  for (size_t i = 0; i < count; ++i) {
    // The gauge runs 0 to 100 over the records; a single record has no count - 1 to divide by and
    // sets no gauge.
    if (count > 1) person.SetGauge(int(std::lround(double(i) * 100.0 / double(count - 1))));
    person.Breathe();
    const Fragment& f = store[i];
    if (!ReadLeadInLive(reader, f.startSector, buf.data())) {
      out.Close();
      person.Message("read disk error", "提示");
      res.bytes = out.written();
      return res;
    }
    if (!out.Append(buf.data(), size_t(kLeadInBytes))) return writeFailed();
    const int32_t pages = f.Pages();
    for (int32_t k = 0; k < pages; ++k) {
      // Page k of the fragment begins 16 × k sectors after its start sector.
      if (!reader.ReadSectors(kSectorsPerPage, buf.data(), f.startSector + int64_t(kSectorsPerPage) * k)) {
        out.Close();
        person.Message("read disk error", "提示");
        res.bytes = out.written();
        return res;
      }
      ScramblePage(buf.data(), kPageSize, res.key);
      if (!out.Append(buf.data(), kPageSize)) return writeFailed();
    }
  }
  uint8_t trailer[kTrailerBytes];
  // Open rotates this word left by 3 to recover the key.
  PutLe32(trailer, RotR32(res.key, 3));
  PutLe16(trailer + 4, uint16_t(sectorsPerCluster));
  if (!out.Append(trailer, sizeof trailer)) return writeFailed();
  // A failing close is reported like a failed write, and the file is not marked complete.
  if (!out.Close()) return writeFailed();
  res.bytes = out.written();
  res.complete = true;
  person.Message("success", "提示");
  return res;
}

// ---- reading ----

std::unique_ptr<ContentFile> ContentFile::Open(const std::string& path, const FragmentStore& store,
                                               std::string* error) {
  OpenedDevice opened = OpenFileReadOnly(path);
  if (!opened.device) {
    if (error) *error = opened.error;
    return nullptr;
  }
  std::unique_ptr<ContentFile> cf = Open(std::move(opened.device), store);
  if (cf) cf->path_ = path;
  return cf;
}

std::unique_ptr<ContentFile> ContentFile::Open(std::unique_ptr<Device> device, const FragmentStore& store) {
  if (!device) return nullptr;
  auto cf = std::unique_ptr<ContentFile>(new ContentFile());
  cf->device_ = std::move(device);
  // A negative device size is taken as 0, which can only match a store whose expected size is also
  // 0.
  cf->size_ = std::max<int64_t>(cf->device_->Size(), 0);

  // Blocks in store order; the sum is checked so that a store of absurd sizes
  // (a hand-edited scan-info file) cannot overflow it.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 2;
  int64_t acc = 0;
  bool overflow = false;
  cf->index_.reserve(store.size());
  for (size_t i = 0; i < store.size(); ++i) {
    const Fragment& f = store[i];
    // Each entry records the running total before its own block is added, so it holds where that
    // block begins.
    cf->index_.push_back({f.startSector, acc, std::max<int32_t>(f.Pages(), 0)});
    const int64_t block = ContentBlockBytes(f);
    // On overflow the sum sticks at kMax and expectedSize_ becomes -1, which no size of 0 or more
    // equals, so the file never matches.
    if (acc > kMax - block) {
      overflow = true;
      acc = kMax;
    } else {
      acc += block;
    }
  }
  // Sorted by start sector, then by block offset: the first record of a start
  // sector comes first and is the one kept.
  std::sort(cf->index_.begin(), cf->index_.end(), [](const Entry& a, const Entry& b) {
    // Ties go to the smaller block offset, so the record earliest in store order stands first
    // among records with one start sector.
    return a.startSector != b.startSector ? a.startSector < b.startSector : a.blockOffset < b.blockOffset;
  });
  // std::unique keeps the first of each run of equal start sectors, which is that earliest record.
  cf->index_.erase(std::unique(cf->index_.begin(), cf->index_.end(),
                               [](const Entry& a, const Entry& b) { return a.startSector == b.startSector; }),
                   cf->index_.end());
  cf->index_.shrink_to_fit();
  cf->expectedSize_ = overflow ? -1 : acc + kTrailerBytes;

  // A file under 6 bytes has no trailer and cannot match.
  if (cf->size_ >= kTrailerBytes) {
    uint8_t trailer[kTrailerBytes];
    if (cf->device_->ReadAt(uint64_t(cf->size_ - kTrailerBytes), trailer, sizeof trailer)) {
      cf->hasTrailer_ = true;
      cf->key_ = RotL32(Le32(trailer), 3);
      cf->sectorsPerCluster_ = LeI16(trailer + 4);
    }
  }
  // Every read depends on this flag, so a file holding the wrong number of blocks answers nothing
  // rather than the wrong sectors.
  cf->matches_ = cf->hasTrailer_ && cf->size_ == cf->expectedSize_;
  return cf;
}

const ContentFile::Entry* ContentFile::Find(int64_t startSector) const {
  // Binary search is valid because index_ is sorted and holds one entry per start sector.
  auto it = std::lower_bound(index_.begin(), index_.end(), startSector,
                             [](const Entry& e, int64_t s) { return e.startSector < s; });
  if (it == index_.end() || it->startSector != startSector) return nullptr;
  return &*it;
}

std::optional<int64_t> ContentFile::BlockOffset(int64_t startSector) const {
  const Entry* e = Find(startSector);
  if (!e) return std::nullopt;
  return e->blockOffset;
}

bool ContentFile::ReadContentSectors(int32_t offset, uint32_t count, int64_t fragmentStart, void* buf) {
  if (!matches_) return false;
  if (count == 0) return true;
  const Entry* e = Find(fragmentStart);
  if (!e) return false;
  // The range must lie within this fragment's block: its lead-in (sectors
  // -15 ... -1) and its pages (sectors 0 ... 16 x pages - 1).
  const int64_t first = offset;
  const int64_t end = first + int64_t(count);
  // With 2 pages the allowed sectors run from -15 to 31; offset -15 with count 47 passes, while
  // offset 30 with count 3 (end 33) fails.
  if (first < -15 || end > int64_t(kSectorsPerPage) * e->pages) return false;
  // Sector s of the fragment sits 7,680 + 512 × s bytes into its block, so sector -15 is the
  // block's first byte.
  const int64_t at = e->blockOffset + kLeadInBytes + first * int64_t(kSectorSize);
  const size_t len = size_t(count) * kSectorSize;
  // The range must stop short of the trailer.
  if (at < 0 || at + int64_t(len) > size_ - kTrailerBytes) return false;
  {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (!device_->ReadAt(uint64_t(at), buf, len)) return false;
  }
  // Lead-in sectors come back as stored; page sectors are unscrambled (the
  // scramble works on 32-bit words, so any whole-sector range unscrambles).
  if (end > 0) {
    // A range that begins in the lead-in skips those bytes: offset -2 with count 4 leaves 1,024
    // bytes as stored and unscrambles the next 1,024. A range ending at or before 0 is all lead-in
    // and is not touched.
    const int64_t skip = first < 0 ? -first * int64_t(kSectorSize) : 0;
    UnscramblePage(static_cast<uint8_t*>(buf) + skip, len - size_t(skip), key_);
  }
  return true;
}

void UseContentFile(std::unique_ptr<ContentFile> file, std::unique_ptr<ContentFile>& slot, DataSource& ds,
                    FragmentReader& fragments) {
  if (!file) return;
  // The reader is switched before the slot drops the previous file, so it never points at a file
  // that has already been destroyed.
  fragments.SetContent(file.get());
  slot = std::move(file);  // closes the one opened before
  ds.readFromSource = false;
}

// ---- the database-file list in content mode ----

void RefreshDatabaseFileNames(const DataSource& ds, FragmentReader& reader, Catalogue& cat, Person& person) {
  if (ds.readFromSource) return;
  struct Row {
    size_t pos;
    int32_t fragment;
    int64_t startSector;
  };
  std::vector<Row> rows;
  {
    // Only positions and start sectors are copied under the lock, so slow page reads below run
    // without holding the catalogue.
    std::lock_guard<std::mutex> lock(cat.mutex);
    for (size_t i = 0; i < cat.databaseFiles.size(); ++i) {
      const ListRow& r = cat.databaseFiles.rows[i];
      if (size_t(r.fragment) >= cat.store.size()) continue;
      const Fragment& f = cat.store[size_t(r.fragment)];
      // Only fragments with more than 32 pages are taken, because the name is read from page 32.
      if (f.Pages() > 32) rows.push_back({i, r.fragment, f.startSector});
    }
  }
  std::vector<uint8_t> page(kPageSize);
  bool changed = false;
  for (const Row& r : rows) {
    if (!reader.ReadPage(r.startSector, 0, page.data())) {
      person.Message("read disk error", "mess");
      continue;
    }
    page::RestoreTornBits(page.data());
    auto count = page::FilePageCount(page.data());
    if (!count) {
      person.Message("get file size error", "mess");
      continue;
    }
    if (!reader.ReadPage(r.startSector, 32, page.data())) {
      person.Message("read disk error", "提示");
      continue;
    }
    page::RestoreTornBits(page.data());
    auto name = page::PhysicalFileName(page.data());
    if (!name) {
      person.Message("get file name error", "提示");
      continue;
    }
    // For example, a count of 1,280 pages gives "name:10240KB".
    std::string text = *name + ":" + std::to_string(int64_t(*count) * 8) + "KB";
    std::lock_guard<std::mutex> lock(cat.mutex);
    // The list may have changed while unlocked; a row is updated only if the same position still
    // shows the same fragment, otherwise the new text is dropped.
    if (r.pos < cat.databaseFiles.size() && cat.databaseFiles.rows[r.pos].fragment == r.fragment) {
      cat.databaseFiles.rows[r.pos].remarkCell = std::move(text);
      changed = true;
    }
  }
  // Listeners are told once, after all rows, and only if some row changed.
  if (changed) person.Changed(View::DatabaseFiles);
}

}  // namespace sorrelon
