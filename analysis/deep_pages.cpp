// Deep recovery: the cluster geometry of the source and the reassembly of
// pages split across runs of clusters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "analysis/deep.h"
#include "base/bytes.h"
#include "page/page.h"
#include "page/reassembly.h"
#include "scan/free_space.h"
#include "storage/sources.h"
#include "storage/volume_head.h"
#include "storage/volume_reader.h"

namespace sorrelon {
namespace {

int64_t FloorMod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

void ClusterGeometry::Load(const DataSource& ds, SectorReader& reader) {
  loaded_ = true;
  volumes_.clear();
  fallback_ = {};
  userSectorsPerCluster_ = ds.sectorsPerCluster;
  fallback_.sectorsPerCluster = ds.sectorsPerCluster > 0 ? ds.sectorsPerCluster : 1;
  fallback_.sectors = INT64_MAX;
  uint8_t head[kVolumeHeadBytes];
  if (!ds.sourceChosen || !ReadVolumeHead(reader, 0, head)) return;
  const int64_t total = reader.SourceSectors();
  if (auto l = LayoutFromVolumeHead(head, 0, total > 0 ? total : INT64_MAX)) {
    volumes_.push_back(*l);  // a volume source: its own boot sector
    return;
  }
  volumes_ = ReadVolumeLayouts(reader);
}

ClusterLayout ClusterGeometry::At(int64_t sector) const {
  for (const ClusterLayout& l : volumes_)
    if (sector >= l.firstSector && sector - l.firstSector < l.sectors) return l;
  return fallback_;
}

std::vector<int> ClusterGeometry::SplitCuts(int64_t pageSector, int64_t nextStart) const {
  if (userSectorsPerCluster_ >= 16) return {};
  const ClusterLayout l = At(pageSector);
  if (!l.fromFileSystem) return page::SplitCutsFromEnd(l.sectorsPerCluster);
  return page::SplitCuts(pageSector, nextStart, l.clusterOrigin, l.sectorsPerCluster);
}

const SectorFolds::Chunk& SectorFolds::Load(SectorReader& reader, int64_t index) {
  ++clock_;
  for (Chunk& c : chunks_)
    if (c.index == index) {
      c.used = clock_;
      return c;
    }
  Chunk* slot = nullptr;
  if (chunks_.size() < kChunksKept) {
    slot = &chunks_.emplace_back();
  } else {
    slot = &*std::min_element(chunks_.begin(), chunks_.end(),
                              [](const Chunk& a, const Chunk& b) { return a.used < b.used; });
  }
  slot->index = index;
  slot->used = clock_;
  buf_.resize(size_t(kChunkSectors) * 512);
  slot->sectors = reader.ReadSectorsUpTo(uint32_t(kChunkSectors), buf_.data(), index * kChunkSectors);
  slot->folds.resize(size_t(std::max<int64_t>(slot->sectors, 0)));
  slot->headers.clear();
  for (int64_t j = 0; j < slot->sectors; ++j) {
    const uint8_t* sec = buf_.data() + j * 512;
    slot->folds[size_t(j)] = page::FoldSector(sec);
    if (sec[page::off::headerVersion] == 1 && page::IsPlausibleHeader(sec, Le16(sec + page::off::fileId)))
      slot->headers.push_back({int32_t(j), LeI32(sec + page::off::pageId), Le16(sec + page::off::fileId)});
  }
  return *slot;
}

bool SectorFolds::HeadersOf(SectorReader& reader, int64_t first, int64_t count, uint16_t fileId, int32_t pageNumber,
                            size_t most, std::vector<int64_t>& out) {
  out.clear();
  int64_t s = first;
  const int64_t end = first + count;
  while (s < end && out.size() < most) {
    const Chunk& c = Load(reader, s / kChunkSectors);
    if (c.sectors < 0) return false;
    const int64_t base = c.index * kChunkSectors;
    for (const Header& h : c.headers) {
      const int64_t at = base + h.at;
      if (at < s || at >= end || h.fileId != fileId || h.pageId != pageNumber) continue;
      out.push_back(at);
      if (out.size() >= most) break;
    }
    if (c.sectors < kChunkSectors) break;  // the end of the source
    s = base + kChunkSectors;
  }
  return true;
}

int64_t SectorFolds::Get(SectorReader& reader, int64_t first, int64_t count, uint32_t* out) {
  int64_t done = 0;
  while (done < count) {
    const int64_t s = first + done;
    const Chunk& c = Load(reader, s / kChunkSectors);
    if (c.sectors < 0) return -1;
    const int64_t at = s - c.index * kChunkSectors;
    const int64_t n = std::min(count - done, c.sectors - at);
    if (n <= 0) break;  // the end of the source
    std::copy(c.folds.begin() + at, c.folds.begin() + at + n, out + done);
    done += n;
    if (c.sectors < kChunkSectors) break;
  }
  return done;
}

bool TailPieces::Cover(SectorReader& reader, SectorFolds& folds, int64_t first, int64_t count) {
  if (base_ >= 0 && first >= base_ && first + count <= base_ + sectors_) return true;
  if (count > kRegionSectors / 2) return false;
  fold_.resize(size_t(kRegionSectors));
  const int64_t got = folds.Get(reader, first, kRegionSectors, fold_.data());
  if (got < count) {
    Clear();
    return false;
  }
  base_ = first;
  sectors_ = got;
  // a[i]: sectors base_ .. base_ + i - 1, each fold turned right by its
  // sector number; the run of len sectors at s, ending a page, adds
  // (a[s + len] ^ a[s]) turned left by s + len - 1.
  std::vector<uint32_t> a(size_t(got) + 1, 0);
  for (int64_t i = 0; i < got; ++i)
    a[size_t(i) + 1] = a[size_t(i)] ^ RotR32(fold_[size_t(i)], unsigned((base_ + i) & 31));
  for (int len = 1; len < 16; ++len) {
    PartBuckets& t = byLen_[size_t(len)];
    t.Reserve(size_t(std::max<int64_t>(got - len + 1, 0)));
    for (int64_t i = 0; i + len <= got; ++i)
      t.Add(RotL32(a[size_t(i + len)] ^ a[size_t(i)], unsigned((base_ + i + len - 1) & 31)), int32_t(i));
    t.Finish();
  }
  return true;
}

void PartBuckets::Finish() {
  const size_t n = raw_.size();
  unsigned bits = 1;
  while (bits < 20 && (size_t(1) << bits) < n) ++bits;
  shift_ = 32 - bits;
  offsets_.assign((size_t(1) << bits) + 1, 0);
  for (const auto& [part, place] : raw_) ++offsets_[size_t(part >> shift_) + 1];
  for (size_t b = 1; b < offsets_.size(); ++b) offsets_[b] += offsets_[b - 1];
  keys_.resize(n);
  places_.resize(n);
  std::vector<uint32_t> next(offsets_.begin(), offsets_.end() - 1);
  for (const auto& [part, place] : raw_) {
    const uint32_t at = next[size_t(part >> shift_)]++;
    keys_[at] = part;
    places_[at] = place;
  }
  raw_.clear();
}

void DeepMender::Reset() {
  tails_.Clear();
  folds_.Clear();
  cache_.clear();
  inPlace_.clear();
  ambiguous_.clear();
  geometry_ = {};
  maps_.clear();
}

bool DeepMender::Mend(int64_t sector, uint8_t* page) {
  const uint16_t fileId = Le16(page + page::off::fileId);
  const bool header0 = page::IsFileHeaderPage(page, fileId);
  if (!header0 && !page::IsPlausibleHeader(page, fileId)) return false;
  const int64_t pageNumber = header0 ? 0 : LeI32(page + page::off::pageId);
  // Torn bits check two bits a sector, and the free space of other pages
  // carries the same pattern: the structure must agree as well. A page
  // without protection has only its structure, which the tail of another
  // page of the same kind passes as well: where clusters are smaller than a
  // page it is always looked for in allocation order.
  if (page::HasProtection(page) && page::IsPageConfirmed(page, pageNumber, fileId)) return false;
  auto it = cache_.find(sector);
  if (it != cache_.end()) return it->second && ReadArrangement(*it->second, page);
  std::optional<Rebuilt> rebuilt = Rebuild(sector, page, pageNumber, fileId);
  if (!rebuilt) {
    cache_.emplace(sector, std::nullopt);
    return false;
  }
  cache_.emplace(sector, std::move(rebuilt->runs));
  std::memcpy(page, rebuilt->bytes.data(), page::kPageBytes);
  return true;
}

size_t DeepMender::CacheBytes() const {
  size_t bytes = 0;
  for (const auto& [sector, runs] : cache_)
    bytes += 48 + sizeof(sector) + sizeof(runs) + (runs ? runs->capacity() * sizeof(Run) : 0);
  return bytes;
}

bool DeepMender::ReadArrangement(const Arrangement& runs, uint8_t* page) {
  std::vector<uint8_t> out(page::kPageBytes);
  int at = 0;
  for (const Run& r : runs) {
    if (r.count <= 0 || at + r.count > 16 || !reader_.ReadSectors(uint32_t(r.count), out.data() + at * 512, r.sector))
      return false;
    at += r.count;
  }
  if (at != 16) return false;
  std::memcpy(page, out.data(), page::kPageBytes);
  return true;
}

std::optional<DeepMender::Rebuilt> DeepMender::Rebuild(int64_t sector, const uint8_t* page, int64_t pageNumber,
                                                       uint16_t fileId) {
  geometry_.LoadOnce(ds_, reader_);
  const ClusterLayout l = geometry_.At(sector);
  if (l.sectorsPerCluster >= 16) return std::nullopt;  // a page never spans clusters there
  if (auto p = InAllocationOrder(sector, l, pageNumber, fileId)) return p;
  // Without protection a search would pick whatever looks like rows.
  if (!page::HasProtection(page)) return std::nullopt;
  return ByChecksum(sector, page, l, pageNumber, fileId);
}

const FreeSpaceMap* DeepMender::MapOf(const ClusterLayout& l) {
  if (!l.fromFileSystem) return nullptr;
  auto it = maps_.find(l.firstSector);
  if (it == maps_.end()) {
    std::optional<FreeSpaceMap> map;
    // The volume read as a source of its own: its boot sector at sector 0.
    VolumeReader volume(ds_, reader_, l.firstSector, l.sectors);
    DataSource vds;
    vds.sourceChosen = true;
    vds.isLogicalDrive = true;
    vds.devicePath = ds_.devicePath;
    vds.sectorBound = l.sectors - 1;
    SilentPerson quiet;
    if (ParseBootSector(vds, volume, quiet) && vds.sectorsPerCluster == l.sectorsPerCluster &&
        vds.fileSystem != FileSystem::Unknown) {
      vds.hasFileSystem = true;
      map.emplace();
      if (!LoadFreeSpaceMap(vds, volume, quiet, *map) || map->Bytes().empty()) map.reset();
    }
    it = maps_.emplace(l.firstSector, std::move(map)).first;
  }
  return it->second ? &*it->second : nullptr;
}

// The page in the clusters the file system would have given the file next:
// after the cluster holding the header, the following clusters that no live
// file holds. A deleted file's clusters are free again while the files that
// lay between its runs still hold theirs, so this order is the file's own.
// The map is the volume's own (the partition's on a whole disk).
std::optional<DeepMender::Rebuilt> DeepMender::InAllocationOrder(int64_t sector, const ClusterLayout& l,
                                                                 int64_t pageNumber, uint16_t fileId) {
  const FreeSpaceMap* map = MapOf(l);
  if (!map) return std::nullopt;
  std::vector<uint8_t> out(page::kPageBytes);
  Arrangement runs;
  const int spc = l.sectorsPerCluster;
  int64_t s = sector;
  int have = 0;
  bool moved = false;
  while (have < 16) {
    // Sectors up to the end of the current cluster, one read.
    const int64_t inCluster = spc - FloorMod(s - l.clusterOrigin, spc);
    const int take = int(std::min<int64_t>(inCluster, 16 - have));
    if (!reader_.ReadSectors(uint32_t(take), out.data() + size_t(have) * 512, s)) return std::nullopt;
    if (!runs.empty() && runs.back().sector + runs.back().count == s) runs.back().count += take;
    else runs.push_back({s, take});
    have += take;
    s += take;
    if (have == 16) break;
    // Next free cluster; give up after a long stretch of used ones.
    int64_t skipped = 0;
    while (map->IsClusterInUse(s - l.firstSector)) {
      s += spc;
      moved = true;
      if (++skipped > (int64_t(1) << 20)) return std::nullopt;
    }
  }
  if (!moved) {  // the same bytes as the plain read
    if (!page::HasProtection(out.data()) && page::IsPageStructureSound(out.data(), pageNumber, fileId))
      inPlace_.insert(sector);
    return std::nullopt;
  }
  if (!page::IsPageTrusted(out.data(), pageNumber, fileId)) return std::nullopt;
  // ext4 and XFS aim a file's next extent at the end of its last one but put
  // it wherever they find room, not in the next free cluster: the tail there
  // may be another page's of the same file, whose torn bits and structure
  // agree. Without a checksum, the next page must follow the tail.
  if ((map->Kind() == FileSystem::Ext || map->Kind() == FileSystem::Xfs) && (out[5] & 0x0F) != 2) {
    uint8_t next[512];
    if (pageNumber >= INT32_MAX || !reader_.ReadSectors(1, next, s) ||
        !page::IsHeaderOfPage(fileId, int32_t(pageNumber + 1), next))
      return std::nullopt;
  }
  return Rebuilt{std::move(runs), std::move(out)};
}

// A checksum-protected page in two, three or four pieces: its first piece
// runs from its header up to a cluster boundary, the others begin at cluster
// boundaries after it. The checksum is an exclusive or of each sector's
// folded words turned by the sector's position, so the part of every piece
// comes from a prefix table and the pieces are matched through sorted
// tables. Every match is put together and checked at once; pages equal to
// one already confirmed count once, and exactly one page must pass the
// checksum and the structure (or, among pages that differ only in their
// unused area, where the checksum cannot see a fill of one repeated word,
// exactly one must continue the fill the page's own first sectors show).
std::optional<DeepMender::Rebuilt> DeepMender::ByChecksum(int64_t sector, const uint8_t* page,
                                                          const ClusterLayout& l, int64_t pageNumber,
                                                          uint16_t fileId) {
  if ((page[5] & 0x0F) != 2) return std::nullopt;  // torn bits are too weak to search with
  const int spc = l.sectorsPerCluster;
  // Sectors [sector, sector + count) in one buffer, never past the source;
  // buffer position j is sector + j, the header at 0.
  int64_t count = 16 + searchWindowSectors;
  const int64_t have = reader_.SourceSectors();
  if (have > 0 && sector + count > have) count = have - sector;
  if (count <= 16 || count > INT32_MAX) return std::nullopt;
  // The window's bytes are read only where a piece is put together or the
  // next page's header is looked for; the search itself works on the folds.
  std::vector<uint8_t> buf;
  std::vector<uint32_t> fold(static_cast<size_t>(count));
  int64_t got = folds_.Get(reader_, sector, count, fold.data());
  if (got < 0) {  // a chunk around the window cannot be read: the window alone
    buf.resize(size_t(count) * 512);
    got = reader_.ReadSectorsUpTo(uint32_t(count), buf.data(), sector);
    for (int64_t j = 0; j < got; ++j) fold[size_t(j)] = page::FoldSector(buf.data() + size_t(j) * 512);
  }
  if (got <= 16) return std::nullopt;
  count = got;
  auto window = [&]() -> const uint8_t* {
    if (buf.empty()) {
      buf.resize(size_t(count) * 512);
      if (reader_.ReadSectorsUpTo(uint32_t(count), buf.data(), sector) < count) buf.assign(buf.size(), 0);
    }
    return buf.data();
  };
  // The contribution of sector j placed at position q is its fold turned
  // left by 15 - q. Turning is linear over exclusive or, so with g[j] = fold
  // of sector j turned right by j, the sectors at..at+len-1 placed at
  // positions from.. contribute (g[at] ^ .. ^ g[at+len-1]) turned left by
  // 15 - from + at: a prefix table answers any piece in constant time.
  // Worked out on first use: the two-piece lookups in the region table
  // need none of it.
  std::vector<uint32_t> prefix;
  auto prefixTable = [&]() -> const std::vector<uint32_t>& {
    if (prefix.empty()) {
      prefix.assign(static_cast<size_t>(count) + 1, 0);
      for (int64_t j = 0; j < count; ++j)
        prefix[size_t(j) + 1] = prefix[size_t(j)] ^ RotL32(fold[size_t(j)], unsigned((32 - j % 32) % 32));
    }
    return prefix;
  };
  const uint32_t target = Le32(page + page::off::tornBits);
  auto part = [&](int64_t at, int from, int len) {  // sectors at..at+len-1 placed at positions from..
    const std::vector<uint32_t>& pre = prefixTable();
    const uint32_t g = pre[size_t(at + len)] ^ pre[size_t(at)];
    return RotL32(g, unsigned(FloorMod(15 - from + at, 32)));
  };
  // head[a]: the part of the header's own first a sectors (its checksum word
  // left out).
  std::vector<uint32_t> head(17, 0);
  for (int i = 0; i < 16; ++i)
    head[size_t(i + 1)] = head[size_t(i)] ^ RotL32(page::FoldSector(page + i * 512) ^ (i == 0 ? target : 0),
                                                   unsigned(15 - i));
  const int64_t phase = FloorMod(sector - l.clusterOrigin, spc);
  auto isStart = [&](int64_t j) { return spc == 1 || (phase + j) % spc == 0; };
  std::vector<int> cuts;
  for (int a = 1; a < 16; ++a)
    if (isStart(a)) cuts.push_back(a);
  // Pieces never overlap the first piece (positions 0..a-1) or each other.
  auto apart = [](int64_t x, int xl, int64_t y, int yl) { return x + xl <= y || y + yl <= x; };

  std::vector<std::vector<uint8_t>> pages;  // the different confirmed pages
  std::vector<Arrangement> arrangements;    // and where their sectors lie
  int64_t tried = 0;
  constexpr int64_t kMaxTried = 4096;  // candidates put together for one page
  constexpr size_t kMaxPages = 4;
  // Puts the page together: the first a sectors as read, then b sectors at
  // l1, c at l2 (when l2 >= 0) and the rest at l3 (when l3 >= 0).
  auto consider = [&](int a, int64_t l1, int b, int64_t l2, int c = 0, int64_t l3 = -1) {
    if (++tried > kMaxTried) return;
    Arrangement runs{{sector, a}, {sector + l1, b}};
    if (l3 >= 0) {
      runs.push_back({sector + l2, c});
      runs.push_back({sector + l3, 16 - a - b - c});
    } else if (l2 >= 0) {
      runs.push_back({sector + l2, 16 - a - b});
    }
    // The runs after the first, from the window (or the source) to their
    // places in the page; a run that cannot be read stays zeros.
    std::vector<uint8_t> p(page, page + page::kPageBytes);
    uint8_t* to = p.data() + size_t(a) * 512;
    for (size_t r = 1; r < runs.size(); ++r) {
      const size_t bytes = size_t(runs[r].count) * 512;
      if (!buf.empty()) std::memcpy(to, buf.data() + size_t(runs[r].sector - sector) * 512, bytes);
      else if (!reader_.ReadSectors(uint32_t(runs[r].count), to, runs[r].sector)) std::memset(to, 0, bytes);
      to += bytes;
    }
    if (!page::IsPageConfirmed(p.data(), pageNumber, fileId)) return;
    if (std::find(pages.begin(), pages.end(), p) != pages.end()) return;  // the same page found twice
    if (pages.size() >= kMaxPages) return;
    pages.push_back(std::move(p));
    arrangements.push_back(std::move(runs));
  };
  // Two pieces: first a sectors, then 16 - a sectors at l1, a cluster
  // start; the turn of part(l1, a, 16 - a) grows by spc with l1, so the
  // walk over the window keeps it instead of working it out each time.
  // Where the window lies inside the region of the tail-piece table, the
  // places come from its lookups, in the same order.
  const bool table = tailTable && buf.empty() && tails_.Cover(reader_, folds_, sector, count);
  std::vector<int64_t> hits;
  for (int a : cuts) {
    const int len = 16 - a;
    const uint32_t want = target ^ head[size_t(a)];
    hits.clear();
    if (table) {
      tails_.ForEach(len, want, [&](int64_t s) {
        const int64_t l1 = s - sector;
        if (l1 >= a + 1 && l1 + len <= count && isStart(l1)) hits.push_back(l1);
      });
    } else {
      const std::vector<uint32_t>& pre = prefixTable();
      int64_t l1 = a + 1;
      while (l1 < count && !isStart(l1)) ++l1;
      unsigned turn = unsigned(FloorMod(15 - a + l1, 32));
      const unsigned step = unsigned(spc % 32);
      for (; l1 + len <= count; l1 += spc, turn = (turn + step) & 31u)
        if (RotL32(pre[size_t(l1 + len)] ^ pre[size_t(l1)], turn) == want) hits.push_back(l1);
    }
    for (int64_t h : hits)
      if (pages.size() < kMaxPages) consider(a, h, len, -1);
  }

  // A 32-bit checksum matches one arrangement of chance pieces in 2^32. The
  // search for two pieces tries about (cuts x places) arrangements, a few
  // hundred thousand; for three or four it tries (cuts x lengths x places^2),
  // so its reach is cut to keep the expected number of chance matches below
  // kChance: a page that only a chance match would give is not given.
  constexpr double kChance = 1e-3;
  auto reach = [&](double shapes) {  // sectors of the buffer searched for that many shapes
    const double places = std::sqrt(kChance * 4294967296.0 / std::max(1.0, shapes));
    return std::min<int64_t>(count, 16 + int64_t(places) * spc);
  };
  // The middle pieces: for `need`, every piece of c sectors placed at
  // position `from` whose part is `need` (sorted tables built on first use,
  // over the buffer up to `limit`), and every piece of b sectors before it.
  std::map<std::tuple<int, int, int64_t>, PartBuckets> tables;
  auto pairs = [&](int a, int b, int c, uint32_t need, int64_t limit, auto&& fits) {
    auto [t, fresh] = tables.try_emplace({c, a + b, limit});
    if (fresh) {
      for (int64_t l2 = 0; l2 + c <= limit; ++l2)
        if (isStart(l2)) t->second.Add(part(l2, a + b, c), int32_t(l2));
      t->second.Finish();
    }
    for (int64_t l1 = 0; l1 + b <= limit && pages.size() < kMaxPages; ++l1) {
      if (!isStart(l1) || !apart(l1, b, 0, a)) continue;
      t->second.ForEach(need ^ part(l1, a, b), [&](int64_t l2) {
        if (apart(l2, c, 0, a) && apart(l2, c, l1, b)) fits(l1, l2);
      });
    }
  };
  // Three pieces: a sectors, then b at l1, then c = 16 - a - b at l2. Only
  // when no page in two pieces is confirmed: a page is in two pieces or in
  // three, and the search for three costs far more.
  double shapes3 = 0;
  for (int a : cuts)
    for (int b = spc; a + b < 16; b += spc) shapes3 += 1;
  const int64_t count3 = reach(shapes3);
  for (int a : cuts)
    for (int b = spc; pages.empty() && a + b < 16; b += spc)
      pairs(a, b, 16 - a - b, target ^ head[size_t(a)], count3, [&](int64_t l1, int64_t l2) {
        if (!(l1 == a && l2 == a + b)) consider(a, l1, b, l2);  // not the page as read
      });
  // Four pieces, when three gave nothing: the last piece ends where the
  // next page of the file begins (its header found in the window), so for
  // each length t of that piece the two middle pieces are searched as the
  // last two of three.
  if (pages.empty() && pageNumber < INT32_MAX) {
    std::vector<int64_t> anchors;
    if (buf.empty() && folds_.HeadersOf(reader_, sector + 16, count - 16, fileId, int32_t(pageNumber + 1), 4, anchors)) {
      for (int64_t& j : anchors) j -= sector;
    } else {
      anchors.clear();
      const uint8_t* w = window();
      for (int64_t j = 16; j < count && anchors.size() < 4; ++j)
        if (page::IsHeaderOfPage(fileId, int32_t(pageNumber + 1), w + size_t(j) * 512)) anchors.push_back(j);
    }
    double shapes4 = 0;
    for (int t = 1; t <= 14; ++t)
      for (int a : cuts)
        for (int b = spc; a + b + t < 16; b += spc) shapes4 += double(anchors.size());
    const int64_t count4 = reach(shapes4);
    for (int64_t anchor : anchors)
      for (int t = 1; t <= 14 && pages.size() < kMaxPages; ++t) {
        const int64_t l3 = anchor - t;
        if (l3 < 16 || !isStart(l3)) continue;
        for (int a : cuts)
          for (int b = spc; a + b + t < 16 && pages.size() < kMaxPages; b += spc) {
            const int c = 16 - a - b - t;
            pairs(a, b, c, target ^ head[size_t(a)] ^ part(l3, 16 - t, t), count4, [&](int64_t l1, int64_t l2) {
              if (apart(l1, b, l3, t) && apart(l2, c, l3, t)) consider(a, l1, b, l2, c, l3);
            });
          }
      }
  }
  if (tried <= kMaxTried) {
    if (pages.size() == 1) return Rebuilt{std::move(arrangements[0]), std::move(pages[0])};
    if (pages.size() > 1) {
      if (auto one = page::ByUnusedAreaFill(pages, cuts.empty() ? 0 : cuts.front()))
        return Rebuilt{std::move(arrangements[*one]), std::move(pages[*one])};
    }
  }
  if (pages.size() > 1 || tried > kMaxTried) ambiguous_.insert(sector);
  return std::nullopt;
}

}  // namespace sorrelon
