/*
 * Drives one recovery through the session the way the window does, then measures the rebuilt file
 * page by page against the original. RecoverImage is ScanImage followed by a row choice and
 * RebuildRow, and all three share the Session's source, reader, fields and catalogue. Compare and
 * PlainPagesDeepLost only read byte vectors. DeepLosesOfPlain runs a fresh deep recovery and hands
 * its output to PlainPagesDeepLost.
 */
#include "tests/support/recovery.h"

#include <cstring>

#include "base/bytes.h"
#include "base/text.h"
#include "page/page.h"
#include "tests/support/testdata.h"

namespace sorrelon::test {

bool ScanImage(Session& s, FakePerson& person, const std::filesystem::path& image, const RecoverOptions& opt) {
  // ChooseImage fills the session's fields first, so the option overrides below must come after it
  // or they would be overwritten.
  if (!ChooseImage(image.string(), opt.volume, s.source, s.reader, s.fields, person)) return false;
  if (opt.volume) s.fields.freeSpaceChecked = opt.freeSpaceOnly;
  if (opt.step > 0) s.fields.secs = std::to_string(opt.step);
  s.ReadFileId();
  s.SetDeep(opt.deep);
  // Params are built only after the overrides, the file id and the deep flag are in the fields, so
  // they carry all of them.
  auto params = s.ScanParamsFromFields(nullptr);
  if (!params) return false;
  // The flag is cleared so that a stop left from an earlier run does not end this scan at once.
  s.scanStopped = false;
  RunScan(*params, s.source, s.reader, s.catalogue, s.freeSpace, s.scanStopped, person);
  RebuildDatabaseFileList(s.catalogue.store, s.catalogue.databaseFiles);
  s.CompleteDatabaseFiles(person);  // as the window and the command line list them
  return true;
}

Recovery RebuildRow(Session& s, FakePerson& person, int row, const std::filesystem::path& out) {
  Recovery r;
  AnalysisContext ctx = s.Analysis(person);
  r.analysed = RunAnalysis(ctx, row, true);
  if (!r.analysed) return r;
  // The assembly is sorted by start page before SEARCH MORE, CHECK and CREATE MDF, the order the
  // window requires before enabling them.
  s.catalogue.AssemblyColumnClick(kColStartPage);
  SearchMore(ctx);
  CheckMissingPages(ctx);
  // Taken after CheckMissingPages, so the lines hold what CHECK logged to the assembly log.
  r.checkLines = person.Log(Log::Assembly);
  r.written = CreateMdf(ctx, out.string());
  return r;
}

Recovery RecoverImage(Session& s, FakePerson& person, const std::filesystem::path& image,
                      const std::filesystem::path& out, const RecoverOptions& opt) {
  if (!ScanImage(s, person, image, opt)) return {};
  const Catalogue& cat = s.catalogue;
  // With no dbName the first row is used; an empty list gives -1, which returns an empty Recovery
  // with analysed false.
  int row = cat.databaseFiles.empty() ? -1 : 0;
  if (!opt.dbName.empty()) {
    // A name that matches no row's remark (compared without case) also ends in an empty Recovery,
    // never a fallback to row 0.
    row = -1;
    for (size_t i = 0; i < cat.databaseFiles.size(); ++i)
      if (ContainsNoCase(cat.databaseFiles.Remark(cat.store, i), opt.dbName)) {
        row = int(i);
        break;
      }
  }
  if (row < 0) return {};
  return RebuildRow(s, person, row, out);
}

bool IsGenuinePage(const uint8_t* p, int64_t pageNumber) {
  // The header must show first byte 1, its own page number and file id 1; any page that fails this
  // is not counted as genuine.
  return p[0] == 1 && LeI32(p + page::off::pageId) == pageNumber && Le16(p + page::off::fileId) == 1;
}

Fidelity Compare(const std::vector<uint8_t>& original, const std::vector<uint8_t>& output,
                 const std::vector<bool>& considered) {
  Fidelity f;
  const int64_t pages = int64_t(original.size() / kPageSize);
  const int64_t outPages = int64_t(output.size() / kPageSize);
  static const std::vector<uint8_t> zero(kPageSize, 0);
  for (int64_t p = 0; p < pages; ++p) {
    const uint8_t* o = original.data() + p * kPageSize;
    // Pages that `considered` does not cover, for example beyond its end, are left out of
    // `genuine`, but they can still count as wrong below.
    const bool genuine = IsGenuinePage(o, p) && (considered.empty() || (size_t(p) < considered.size() && considered[size_t(p)]));
    // When the output is shorter, pages past its end are compared with a zero page: with 10
    // original pages and 8 output pages, pages 8 and 9 count as missing if genuine, never as
    // wrong.
    const uint8_t* w = p < outPages ? output.data() + p * kPageSize : zero.data();
    const bool same = std::memcmp(o, w, kPageSize) == 0;
    const bool isZero = std::memcmp(w, zero.data(), kPageSize) == 0;
    if (genuine) {
      ++f.genuine;
      if (same) ++f.recovered;
      else if (f.missing.size() < 20) f.missing.push_back(p);
    }
    if (!same && !isZero && IsGenuinePage(o, p)) {
      ++f.wrong;
      if (f.wrongPages.size() < 20) f.wrongPages.push_back(p);
    }
  }
  return f;
}

std::vector<int64_t> PlainPagesDeepLost(const std::vector<uint8_t>& original, const std::vector<uint8_t>& plain,
                                        const std::vector<uint8_t>& deep) {
  static const std::vector<uint8_t> zero(kPageSize, 0);
  auto at = [](const std::vector<uint8_t>& f, int64_t p) {
    // A file too short for page p reads as zeros, so an empty `deep` loses every non-zero page
    // that `plain` matched.
    return size_t(p + 1) * kPageSize <= f.size() ? f.data() + p * kPageSize : zero.data();
  };
  std::vector<int64_t> lost;
  for (int64_t p = 0; p < int64_t(original.size() / kPageSize); ++p) {
    const uint8_t* o = at(original, p);
    if (std::memcmp(o, zero.data(), kPageSize) != 0 && std::memcmp(o, at(plain, p), kPageSize) == 0 &&
        std::memcmp(o, at(deep, p), kPageSize) != 0)
      lost.push_back(p);
  }
  return lost;
}

std::vector<int64_t> DeepLosesOfPlain(const std::filesystem::path& image, const std::vector<uint8_t>& original,
                                      const std::filesystem::path& plainOut, const std::filesystem::path& deepOut,
                                      RecoverOptions opt) {
  Session s;
  FakePerson person;
  opt.deep = true;
  // Removed first, so a failed run cannot leave an earlier deep output to be read as this one.
  std::filesystem::remove(deepOut);
  const bool written = RecoverImage(s, person, image, deepOut, opt).written.complete;
  return PlainPagesDeepLost(original, ReadFileBytes(plainOut), written ? ReadFileBytes(deepOut) : std::vector<uint8_t>{});
}

}  // namespace sorrelon::test
