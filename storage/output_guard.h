// Keeps every output off the storage being recovered. A recovery reads
// evidence; writing the rebuilt file over the image it comes from, onto the
// disk it is read from, or into the free space of the volume that still holds
// the lost pages destroys that evidence. Every writer asks the guard before it
// creates or truncates anything.
//
// Also the few file operations a writer needs beyond standard C: 64-bit seeks,
// setting a file's length (so runs of zero pages stay holes), and how much
// room the output's file system has.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorrelon {

enum class OutputRefusal {
  kNone,
  kIsSource,    // the output is a protected file itself (followed links, hard links)
  kIsDisk,      // a disk, a partition or a volume device
  kOnSource,    // a file system on the source, on a partition of its disk, or on its disk
};

inline constexpr const char* kOutputIsSource = "输出文件不能是数据源本身(OUTPUT IS THE SOURCE):";
inline constexpr const char* kOutputIsDisk = "输出文件不能是磁盘或分区(OUTPUT IS A DISK):";
inline constexpr const char* kOutputOnSource = "输出文件不能位于源盘上(OUTPUT IS ON THE SOURCE):";
inline constexpr const char* kOutputNoSpace = "输出位置空间不足(NOT ENOUGH FREE SPACE):";

// The message for a refusal, naming the path.
std::string OutputRefusalText(OutputRefusal why, const std::string& path);

class OutputGuard {
 public:
  // A path being read: the chosen source, an open content file. Empty paths
  // are ignored.
  void Protect(const std::string& path);
  const std::vector<std::string>& Protected() const { return protected_; }

  // Why `outPath` must not be written, or kNone. A disk or partition device
  // is refused even when nothing is protected. The protected paths are
  // looked into once (the devices and disks under them, the files behind
  // them) and the verdict for each file system an output lands on is kept,
  // so a folder of many outputs costs a few file lookups each. One thread
  // at a time; implemented per platform.
  OutputRefusal Check(const std::string& outPath) const;
  // The refusal message, or nullopt when the path may be written.
  std::optional<std::string> Refusal(const std::string& outPath) const;

 private:
  struct Facts;  // what the protected paths are, and the verdicts so far
  std::vector<std::string> protected_;
  mutable std::shared_ptr<Facts> facts_;
};

// Room for an output file.
struct OutputSpace {
  bool known = false;        // false: the platform could not tell; nothing is checked
  int64_t freeBytes = 0;     // available to this process, plus what replacing an existing file frees
  bool holes = false;        // the file system keeps unwritten ranges of a file as holes
};
OutputSpace SpaceForOutput(const std::string& outPath);

// 64-bit seek from the start of the file.
bool SeekFile(std::FILE* f, int64_t offset);
// Sets the length of a file opened for writing (after a flush).
bool SetFileLength(std::FILE* f, int64_t length);
// Whether writes to `f` may skip ranges, leaving them to read as zeros (a
// regular file); on Windows also marks the file sparse where the volume allows.
bool PrepareHoles(std::FILE* f);

}  // namespace sorrelon
