// Reconstruction analysis: the page map that learns a file's allocation
// pages (PFS, IAM) and page links, fragment scoring and verdicts, the chaining
// of fragments to a chosen file (SEARCH), the second search for fragments in
// the gaps (SEARCH MORE), and the missing-page check (CHECK).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/deep.h"
#include "base/person.h"
#include "catalogue/catalogue.h"
#include "catalogue/fragment_reader.h"
#include "storage/data_source.h"

namespace sorrelon {

// A page's log sequence number (the header's three parts) as one ordered value.
__extension__ typedef unsigned __int128 PageLsn;
PageLsn ReadPageLsn(const uint8_t* page);

// What the page map knows of one page of the file being rebuilt.
struct PageRecord {
  int32_t expectedOwner = 0;   // object id the page must carry; 0 unknown
  uint8_t expectedType = 0;    // 10: a PFS page marks it as an IAM page
  uint8_t allocation = 255;    // 255 unknown, 1 allocated, 0 free (by a PFS page)
  uint8_t ownerSource = 255;   // 255 unknown, 0 allocation page, 1 page link
  // 1: the learnt fragment that covers this page holds something else there
  // (a page whose header names another page, e.g. a cluster overwritten
  // inside a joined fragment). CHECK lists it and the writer writes zeros.
  uint8_t foreign = 0;
};

// Whether an 8 KB page read at page number `pageNumber` of file `fileId` is
// that page: all zero (never written) or a header that names it.
bool PageBelongsAt(const uint8_t* page, int64_t pageNumber, uint16_t fileId);

// The page map of a file of up to 2^31 - 1 pages (all that page 0's page
// count can say), holding memory for what is known of it only: pages are kept
// in blocks of 4,096 records (32 KB), and a block is made when a record in it
// is first written. Pages of blocks never written read as unknown.
class PageMap {
 public:
  static constexpr int64_t kCapacity = 2147483647;  // pages 0 .. 2^31 - 2

  // Every record of pages 0 .. count - 1 unknown (count clamped to the capacity).
  void Init(int64_t filePageCount);
  int64_t size() const { return size_; }
  bool Has(int64_t p) const { return p >= 0 && p < size_; }
  // Out-of-range pages read as unknown; updates aimed there are ignored.
  const PageRecord& At(int64_t p) const {
    if (!Has(p)) return unknown_;
    const std::vector<PageRecord>& block = blocks_[size_t(p >> kBlockBits)];
    return block.empty() ? unknown_ : block[size_t(p & kBlockMask)];
  }
  PageRecord* Mut(int64_t p);
  // The first page in [from, to) whose block has been written, or `to`:
  // every page before it reads as unknown, so a walk over a huge gap skips
  // what nothing was learnt about.
  int64_t NextKnown(int64_t from, int64_t to) const;
  // Bytes held by the records.
  int64_t BytesHeld() const { return int64_t(blocksMade_) * int64_t(sizeof(PageRecord)) << kBlockBits; }

  // Change notes: while on, every page written through Mut is noted until
  // the notes are taken, so a walker that judged fragments by their records
  // knows which judgements may have changed. The notes grow with the writes
  // made between two takes, nothing else.
  void NoteChanges(bool on) {
    noting_ = on;
    changed_.clear();
    if (!on) changed_.shrink_to_fit();
  }
  // The pages written since the last take, in no order, perhaps repeated.
  std::vector<int64_t> TakeChangedPages() {
    std::vector<int64_t> out;
    out.swap(changed_);
    return out;
  }

 private:
  static constexpr int kBlockBits = 12;
  static constexpr int64_t kBlockMask = (int64_t(1) << kBlockBits) - 1;
  std::vector<std::vector<PageRecord>> blocks_;
  int64_t size_ = 0;
  size_t blocksMade_ = 0;
  PageRecord unknown_{};
  bool noting_ = false;
  std::vector<int64_t> changed_;
};

// State of the last analysis run, read by SEARCH MORE, CHECK and CREATE MDF.
struct AnalysisState {
  PageMap pageMap;
  int32_t filePageCount = 0;
  uint16_t fileId = 1;          // the file id page 0 of the chosen file carries
  std::string databasePath;     // from page 32, or "c:\noname.mdf"
  int32_t currentFragment = -1;
  int chosenRow = 0;            // the continuation dialog's remembered row
  // Deep recovery (深度恢复): pages are mended as they are read, and CREATE
  // MDF writes a protected page only when it is confirmed.
  bool deep = false;
  // Deep recovery: the chosen file has no file-header page; its chain
  // begins at `firstPage` (page 1, or the first page that survives of a file
  // whose head is gone) and the pages before it are written as zero pages.
  // Such a file cannot be attached by a server.
  bool pageZeroMissing = false;
  int32_t firstPage = 0;
  // Of those, a file whose head is gone altogether: its runs are the ones
  // the evidence ties together, and SEARCH MORE adds none.
  bool headless = false;
  // Where clusters begin, for the split-page repair; loaded on first use.
  ClusterGeometry geometry;
  // The fragment of the chosen row (its pages are the file's own) and the
  // newest LSN of its header pages (0 and 9, the boot page being rewritten
  // at checkpoints); known only when the row's run holds page 9.
  int32_t headerFragment = -1;
  PageLsn checkpoint = 0;
  bool checkpointKnown = false;
};

inline constexpr const char* kNoName = "c:\\noname.mdf";
// CHECK's line for a missing PFS page: this text, then the page number.
inline constexpr const char* kMissingPfsLine = "缺少重要的PFS页面";

// Everything an analysis command works on.
struct AnalysisContext {
  const DataSource& ds;
  FragmentReader& reader;
  Catalogue& cat;
  AnalysisState& state;
  Person& person;
  // Set by another thread (STOP, closing the window): SEARCH ends at the
  // next fragment or page it would read, keeping what it found. Null: none.
  const std::atomic<bool>* stop = nullptr;
  bool Stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

enum Verdict : int { kAccepted = 1, kRejected = 2, kUndetermined = 3 };

struct FragmentScore {
  int matches = 0;
  int conflicts = 0;
};

// Learning from a fragment's pages (n pages from page s at startSector).
bool LearnPages(AnalysisContext& ctx, int32_t n, int32_t s, int64_t startSector);
bool LearnPfsPages(AnalysisContext& ctx, int32_t n, int32_t s, int64_t startSector);
FragmentScore ScoreFragment(AnalysisContext& ctx, int32_t n, int32_t s, int64_t startSector);
// Verdict of the fragment at position k of the start-page index.
Verdict FragmentVerdict(AnalysisContext& ctx, size_t k);

// SEARCH: chains the fragments of the database file in row `fileRow` of the
// database-file list. `automatic` is the 自动模式 check box: ambiguous
// continuations are settled by the nearest start sector, otherwise the person
// is asked. Answers true when the run ended normally.
bool RunAnalysis(AnalysisContext& ctx, int fileRow, bool automatic);

// Deep recovery: of the accepted fragments at start-page index positions
// `same` (all starting at the same page, e.g. from two copies of one
// database), the ones that fit the file best: fewest pages newer than
// `checkpoint` (the newest LSN of the file's header pages 0 and 9), then
// fewest links from the current fragment that are not returned, most that
// are, then the newest pages. More than one when they cannot be told apart.
std::vector<size_t> BestCopies(AnalysisContext& ctx, const std::vector<size_t>& same, PageLsn checkpoint);

// Alike copies (two databases grown from one sample, or an older copy of
// the file) hold different versions of one page: same page number, type and
// object, in runs the file's page map accepts. CREATE MDF asks, for every
// page it writes, which version is the file's; a page of the output is the
// file's own or a zero page. A version is chosen only on evidence:
// - the chosen row's own fragment holds the file's pages;
// - a version newer than the file's checkpoint is another file's, and of
//   those left, one newer than every other listed file's checkpoint can only
//   be this file's (a checkpoint is used only where the row's own run holds
//   its boot page, page 9);
// - a fragment is one run of one copy: once one of its versions is known to
//   be the file's (or another file's), so are all its versions, and what is
//   learnt of one page settles others, until nothing more is learnt.
class CopyJudge {
 public:
  enum class Outcome { kOwn, kOther, kUndecided };
  // Indexes the visible fragments' page ranges, reads the checkpoints of the
  // other rows of the database-file list, and settles the pages of the
  // assembly list's fragments that other fragments hold other versions of.
  explicit CopyJudge(AnalysisContext& ctx);
  // `page` is page `pageNumber` as read from fragment `fragment`. kOther:
  // `page` now holds the version the evidence chose, read from another
  // fragment; kUndecided: `page` is zeroed.
  Outcome Judge(int32_t fragment, int64_t pageNumber, uint8_t* page);
  // A page split across clusters is completed from the lead-in of the run
  // that continues it; that run must not be one the evidence gives to
  // another copy, and where copies of the page differ it must be one the
  // evidence gives to the file, or the page's tail may be the other copy's
  // (alike copies pass each other's torn bits and structure). The fragment
  // whose lead-in completes page `pageNumber`: `next` where it may, another
  // run starting at the same page that is the file's own, or -1 when no run
  // can be trusted with the tail.
  int32_t TailSource(int64_t pageNumber, int32_t next);
  // The last page of `fragment`, which `next` would complete, is written as
  // a zero page: its pieces could not be given to one copy. Counted and
  // logged as undecided (answers kUndecided).
  Outcome Refuse(int32_t fragment, int32_t next, uint8_t* page);
  // Undecided pages so far, and one log line per set of fragments concerned.
  int64_t Undecided() const { return undecided_; }
  std::vector<std::string> ReportLines() const;

 private:
  struct Range {
    int32_t start = 0, end = 0, fragment = 0;
  };
  struct Version {
    std::vector<int32_t> fragments;  // that hold it
    bool intact = false;             // read whole from fragments[whole]
    size_t whole = 0;
    PageLsn lsn = 0;
    std::vector<uint8_t> firstSector;
  };
  struct Contest {
    std::vector<Version> versions;
    int chosen = -1;  // settled: the file's version; -1 none
  };
  enum class Status : uint8_t { kUnknown, kOwn, kOther };

  std::vector<Range> Overlapping(int32_t fragment) const;
  void Collect(int32_t fragment);
  bool Alike(int32_t fragment);
  // Settles what can be settled for page `page`; true when something was
  // learnt.
  bool Settle(int64_t page, Contest& c);
  // The scan joins two runs that lie where one contiguous copy would hold
  // them, across the slots between them, and those runs may be of two
  // copies: what is learnt of one part of a fragment holds up to the next
  // slot that holds neither its own page's header nor zeros (a page the file
  // never wrote). A part: (fragment, the number of such slots before the
  // page).
  using Part = std::pair<int32_t, int32_t>;
  Part PartOf(int32_t fragment, int64_t page);
  bool HasStatus(int32_t fragment, int64_t page, Status s);
  // Zeroes `page` and counts it against the fragments concerned.
  Outcome Undecided(std::vector<int32_t> concerned, uint8_t* page);

  AnalysisContext& ctx_;
  std::vector<Range> ranges_;            // by start page
  std::vector<int32_t> maxEnd_;          // the largest end of ranges_[0 .. i]
  std::vector<PageLsn> otherCheckpoints_;
  bool otherCheckpointsKnown_ = true;    // every other row's run holds its page 9
  std::map<int64_t, Contest> contests_;  // by page number
  std::map<Part, Status> status_;
  std::map<int32_t, std::vector<int64_t>> breaks_;  // by fragment: its slots without their own page's header
  std::map<int32_t, bool> alike_;        // by fragment: the page map accepts it
  std::map<std::vector<int32_t>, int64_t> undecidedBy_;  // fragments concerned -> pages
  int64_t undecided_ = 0;
};

// Deep recovery: adds to the database-file list a row for every fragment
// that begins with the first PFS page (page 1) of file `fileId`, for files
// whose page 0 is gone; the row's remark says so and names the file from
// page 32 where the fragment holds it.
void OfferHeaderlessFiles(AnalysisContext& ctx, uint16_t fileId);
// Deep recovery: the runs of file `fileId` that hold neither page 0 nor
// page 1, gathered into files by the links returned both ways between their
// pages and by IAM pages naming pages of their own object; groups that a
// first PFS page on the source describes are left out (a listed file's). Each
// group in start-page order of its runs, as fragment indexes.
std::vector<std::vector<int32_t>> HeadlessGroups(AnalysisContext& ctx, uint16_t fileId);
// SEARCH for such a file, offered on `fragment` (its first run): the
// assembly list becomes its group's runs (one per page range), the page
// count the highest page found or what its further PFS pages mark
// allocated, the name page 32's where a run holds it.
bool RunHeadlessAnalysis(AnalysisContext& ctx, int32_t fragment);

// The page count of a file without page 0, whose fragment `first` begins
// with its first PFS page (page 1) of file `fileId`: the end of the last
// extent that its PFS pages mark allocated (page 1, and each further PFS page
// a fragment holds, counted while the file is known to reach it and when it
// agrees with the GAM), how far its GAM (page 2) shows it to reach and the
// end of `first`. Nullopt when `first` does not begin with such a page.
std::optional<int32_t> HeaderlessPageCount(AnalysisContext& ctx, const Fragment& first, uint16_t fileId);

// SEARCH MORE: fills the gaps of the assembly list until a pass adds nothing,
// then completes the file name from page 32.
void SearchMore(AnalysisContext& ctx);

// What CHECK found, in the order its log lists it.
struct CheckResult {
  bool done = false;              // the check ran to "检测完毕"
  bool pageZeroMissing = false;   // a file without its file-header page
  std::vector<int64_t> missingPfsPages;
  std::vector<int64_t> missingPages;
};

// CHECK: lists the PFS pages and allocated pages no assembly row supplies,
// in the assembly log and in the result.
CheckResult CheckMissingPages(AnalysisContext& ctx);

// Analysis texts.
inline constexpr const char* kAnalysisDone = "分析已正常结束,请组合前进行二次查找";
inline constexpr const char* kUserStopped = "用户终止";
inline constexpr const char* kScanStillRunning = "尚未扫描结束";
inline constexpr const char* kPageZeroMissing = "缺少文件头页(PAGE 0 MISSING)";
inline constexpr const char* kNoHeadName = "none";
inline constexpr const char* kHeaderlessWritten = "缺少文件头页,文件无法附加(HEADERLESS: THE FILE CANNOT BE ATTACHED)";
inline constexpr const char* kCopiesNotToldApart = "存在无法区分的副本(COPIES CANNOT BE TOLD APART):碎片号";

}  // namespace sorrelon
