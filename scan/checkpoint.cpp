/*
 * Saves and restores an interrupted scan's progress beside its scan-info file. FormatCheckpoint
 * and ParseCheckpoint turn a ScanCheckpoint into "key=value" text and back, checking every value's
 * range. WriteCheckpoint writes the record store and then the checkpoint, each through a temporary
 * file renamed over the old one. ReadCheckpoint parses the checkpoint, reads the scan-info file
 * and cuts it to the records the checkpoint names. RestoreScanRecords then loads those records
 * into the catalogue before the scan resumes.
 */
#include "scan/checkpoint.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "base/text.h"
#include "catalogue/lists.h"
#include "catalogue/out_file.h"
#include "catalogue/scan_info.h"

namespace sorrelon {
namespace {

// Must be the exact first line (a trailing '\r' is dropped before comparing); the parser rejects
// any other.
constexpr std::string_view kFirstLine = "sorrelon scan checkpoint 1";
// A checkpoint is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxCheckpointBytes = 1 << 16;

// Two lowercase digits per byte, high nibble first: byte 0xA5 becomes "a5".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Inverse of Hex, but accepts either case; odd length or any non-hex character gives nullopt.
std::optional<std::string> Unhex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
  }
  return out;
}

// Compares every ScanParams field the checkpoint stores, so a resumed scan can be matched against
// the settings it was started with.
bool SameParams(const ScanParams& a, const ScanParams& b) {
  return a.begin == b.begin && a.end == b.end && a.sectorsPerCluster == b.sectorsPerCluster &&
         a.freeSpaceOnly == b.freeSpaceOnly && a.scanFileId == b.scanFileId &&
         a.limit.limitStartPage == b.limit.limitStartPage && a.limit.maxStartPage == b.limit.maxStartPage &&
         a.recordLonelyHeaders == b.recordLonelyHeaders;
}

// Puts the finished temporary file `temp` in the place of `path`.
bool RenameOver(const std::string& temp, const std::string& path, std::string* error) {
  std::error_code ec;
  // std::filesystem::rename replaces an existing target, so the old file stays whole until this
  // single step succeeds.
  std::filesystem::rename(temp, path, ec);
  if (!ec) return true;
  if (error) *error = WriteFailedText(path, ec.message());
  // On failure the temporary file is removed so no stray ".tmp" is left beside the target.
  std::remove(temp.c_str());
  return false;
}

// Writes `text` through a temporary file renamed over `path`.
bool ReplaceWith(const std::string& path, const OutputGuard& guard, const std::string& text, std::string* error) {
  // The checkpoint's temporary is "F.checkpoint.tmp", apart from the "F.tmp" WriteCheckpoint uses
  // for the records.
  const std::string temp = path + ".tmp";
  OutFile out;
  if (!out.Create(temp, guard) || !out.Append(text.data(), text.size()) || !out.Close()) {
    if (error) *error = out.error();
    std::remove(temp.c_str());
    return false;
  }
  return RenameOver(temp, path, error);
}

}  // namespace

bool ScanCheckpoint::operator==(const ScanCheckpoint& o) const {
  // The last records are compared through their ToLine text; has_value is checked first so o.last
  // is only dereferenced when both hold one.
  return source == o.source && sourceSectors == o.sourceSectors && volume == o.volume && SameParams(params, o.params) &&
         position == o.position && records == o.records && last.has_value() == o.last.has_value() &&
         (!last || last->ToLine() == o.last->ToLine());
}

std::string CheckpointPath(const std::string& scanInfoPath) { return scanInfoPath + ".checkpoint"; }

std::string FormatCheckpoint(const ScanCheckpoint& cp) {
  const ScanParams& p = cp.params;
  const ScanPosition& at = cp.position;
  // Keys follow in a fixed order; booleans go through num and are written as 0 or 1.
  std::string t(kFirstLine);
  t += '\n';
  auto put = [&t](const char* key, const std::string& value) {
    t += key;
    t += '=';
    t += value;
    t += '\n';
  };
  auto num = [&put](const char* key, int64_t v) { put(key, std::to_string(v)); };
  put("source", Hex(cp.source));
  num("sourceSectors", cp.sourceSectors);
  num("volume", cp.volume);
  num("begin", p.begin);
  num("end", p.end);
  num("sectorsPerCluster", p.sectorsPerCluster);
  num("freeSpaceOnly", p.freeSpaceOnly);
  num("fileId", p.scanFileId);
  num("limitStartPage", p.limit.limitStartPage);
  num("maxStartPage", p.limit.maxStartPage);
  num("recordLonelyHeaders", p.recordLonelyHeaders);
  num("next", at.next);
  num("lastRunEnd", at.lastRunEnd);
  num("counter", at.counter);
  num("lastUnreadable", at.lastUnreadable);
  put("pendingRemark", Hex(at.pendingRemark));
  num("records", cp.records);
  // An empty value stands for no last record; ParseCheckpoint accepts that only when records is 0.
  put("last", cp.last ? EncodeScanInfoLine(*cp.last) : std::string());
  return t;
}

std::optional<ScanCheckpoint> ParseCheckpoint(std::string_view text, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<ScanCheckpoint> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // Keys are stored before any are read, so line order does not matter and keys the parser does
  // not ask for are ignored.
  std::map<std::string, std::string, std::less<>> values;
  bool first = true;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kFirstLine) return fail("not a scan checkpoint");
      first = false;
      continue;
    }
    // Blank lines after the first are skipped, so a trailing newline or CRLF endings parse.
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("a line without '='");
    if (!values.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))).second)
      return fail("a key given twice: " + std::string(line.substr(0, eq)));
  }
  // Empty text never sets first to false and is rejected like a wrong first line.
  if (first) return fail("not a scan checkpoint");

  std::string missing;
  // Only the first missing or bad key is kept in missing, for the error text; later lookups still
  // run.
  auto text_of = [&](const char* key) -> const std::string* {
    auto it = values.find(key);
    if (it == values.end()) {
      if (missing.empty()) missing = key;
      return nullptr;
    }
    return &it->second;
  };
  // Range-checks each number: sectorsPerCluster 0 fails its lower bound of 1, and lastUnreadable
  // alone may be -1.
  auto int64 = [&](const char* key, int64_t lo, int64_t hi) -> int64_t {
    const std::string* v = text_of(key);
    if (!v) return 0;
    auto n = ParseInt64(*v);
    if (!n || *n < lo || *n > hi) {
      if (missing.empty()) missing = key;
      return 0;
    }
    return *n;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMaxI32 = std::numeric_limits<int32_t>::max();
  ScanCheckpoint cp;
  ScanParams& p = cp.params;
  ScanPosition& at = cp.position;
  const std::string* source = text_of("source");
  cp.sourceSectors = int64("sourceSectors", 0, kMax);
  cp.volume = int64("volume", 0, 1) != 0;
  p.begin = int64("begin", 0, kMax);
  p.end = int64("end", 0, kMax);
  p.sectorsPerCluster = int32_t(int64("sectorsPerCluster", 1, kMaxI32));
  p.freeSpaceOnly = int64("freeSpaceOnly", 0, 1) != 0;
  p.scanFileId = uint16_t(int64("fileId", 0, 65535));
  p.limit.limitStartPage = int64("limitStartPage", 0, 1) != 0;
  p.limit.maxStartPage = int32_t(int64("maxStartPage", std::numeric_limits<int32_t>::min(), kMaxI32));
  p.recordLonelyHeaders = int64("recordLonelyHeaders", 0, 1) != 0;
  at.next = int64("next", 0, kMax);
  at.lastRunEnd = int64("lastRunEnd", 0, kMax);
  at.counter = int32_t(int64("counter", 0, kMaxI32));
  at.lastUnreadable = int64("lastUnreadable", -1, kMax);
  const std::string* remark = text_of("pendingRemark");
  cp.records = int64("records", 0, int64_t(FragmentStore::kCapacity));
  const std::string* last = text_of("last");
  // Every key has been looked up by now, so source, remark and last are non-null past this check.
  if (!missing.empty()) return fail("a missing or bad value: " + missing);

  auto sourceText = Unhex(*source);
  auto remarkText = Unhex(*remark);
  if (!sourceText || !remarkText) return fail("a bad hexadecimal value");
  cp.source = std::move(*sourceText);
  at.pendingRemark = std::move(*remarkText);
  // A checkpoint naming records must carry a decodable last record, since ReadCheckpoint writes it
  // back over the final one.
  if (cp.records > 0) {
    cp.last = DecodeScanInfoLine(*last);
    if (!cp.last) return fail("a bad last record");
  } else if (!last->empty()) {
    return fail("a last record without records");
  }
  return cp;
}

bool WriteCheckpoint(const std::string& scanInfoPath, const FragmentStore& store, ScanCheckpoint cp,
                     const OutputGuard& guard, std::string* error) {
  // cp is a copy, so records and last are set from the store here and the caller's values for them
  // are ignored.
  cp.records = int64_t(store.size());
  cp.last.reset();
  if (!store.empty()) cp.last = store.back();
  const std::string temp = scanInfoPath + ".tmp";
  // The records go first; a failure removes the temporary and leaves both old files untouched.
  if (!WriteScanInfoFile(temp, store, guard, error)) {
    std::remove(temp.c_str());
    return false;
  }
  // The checkpoint is renamed in only after the records file; if the process dies between the two,
  // the old checkpoint still names an earlier count.
  return RenameOver(temp, scanInfoPath, error) && ReplaceWith(CheckpointPath(scanInfoPath), guard, FormatCheckpoint(cp), error);
}

std::optional<SavedScanProgress> ReadCheckpoint(const std::string& scanInfoPath, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<SavedScanProgress> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  const std::string path = CheckpointPath(scanInfoPath);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A missing checkpoint is read as a finished scan, because it is removed once the scan ends.
  if (!f) return fail("no checkpoint beside " + scanInfoPath + " (" + path + "): the scan saved there has finished");
  // One byte more than the limit is read so an oversize file shows up as got >
  // kMaxCheckpointBytes.
  std::string text(kMaxCheckpointBytes + 1, '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), f);
  const bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return fail("cannot read " + path);
  if (got > kMaxCheckpointBytes) return fail(path + " is not a scan checkpoint");
  text.resize(got);
  std::string why;
  auto cp = ParseCheckpoint(text, &why);
  if (!cp) return fail(path + ": " + why);

  ScanInfoReadError readError;
  auto records = ReadScanInfoFile(scanInfoPath, &readError);
  if (!records) return fail(ScanInfoErrorText(scanInfoPath, readError));
  if (int64_t(records->size()) < cp->records)
    return fail(scanInfoPath + " holds " + std::to_string(records->size()) + " records, its checkpoint names " +
                std::to_string(cp->records));
  // Records written after the checkpoint are found again by the resumed scan.
  records->resize(size_t(cp->records));
  // The final kept record is replaced by its saved form: with 10 records in F and 8 named, records
  // 1 to 8 stay and the eighth becomes cp->last.
  if (cp->last) records->back() = *cp->last;
  return SavedScanProgress{std::move(*cp), std::move(*records)};
}

void RestoreScanRecords(Catalogue& cat, std::vector<Fragment> records) {
  // Store, fragment list and assembly flags change together under the catalogue's lock.
  std::lock_guard<std::mutex> lock(cat.mutex);
  cat.store.Replace(std::move(records));
  RebuildFragmentList(cat.store, cat.fragmentList);
  // One zero flag per restored record, so the flags line up with the new store.
  cat.assemblyFlags.assign(cat.store.size(), 0);
}

}  // namespace sorrelon
