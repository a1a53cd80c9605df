// Failing disks the kernel serves: an image behind faultfs (a FUSE file
// system whose reads fail with EIO on chosen sectors and are slow on others),
// and read-only loop devices, over that file or over any image. Each helper
// answers why it cannot run (a reason to skip the test) instead of failing,
// and undoes what it set up in its destructor, also when the test failed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace sorrelon::test {

// A read-only loop device over a file (losetup -r), detached on destruction.
class LoopDevice {
 public:
  LoopDevice() = default;
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() { Detach(); }

  // Empty when attached; otherwise why not (no losetup, no loop devices, no
  // permission). `partitions`: the kernel reads the partition table (-P).
  // `writable`: a fixture to build a file system on; read-only otherwise.
  std::string Attach(const std::filesystem::path& file, bool partitions = false, bool writable = false);
  void Detach();
  // Drops the device's cached pages, so that reads go to the backing file again.
  void DropCache() const;
  const std::string& Path() const { return path_; }  // /dev/loopN

 private:
  std::string path_;
};

// One range of sectors of a served image, unreadable or slow.
struct FaultRange {
  int64_t first = 0, count = 0;
  int delayMs = 0;  // 0: unreadable
};

// Ranges that fail exactly the given sectors (consecutive ones merged).
std::vector<FaultRange> BadRanges(const std::set<int64_t>& sectors);

// An image served through faultfs at a fresh mount point under /tmp, and,
// when asked, a loop device over the served file.
class FailingDisk {
 public:
  enum class Road { FuseFile, LoopDevice };
  FailingDisk() = default;
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;
  ~FailingDisk();

  // Empty when serving; otherwise why not (faultfs not built, no /dev/fuse,
  // no fusermount3, the mount refused, no loop device).
  std::string Serve(const std::filesystem::path& image, Road road, const std::vector<FaultRange>& faults = {});
  // Replaces the faults; reads from now on meet the new ones. Nothing when
  // not serving.
  void SetFaults(const std::vector<FaultRange>& faults);
  // What the program under test opens: the loop device or the served file.
  std::string Path() const { return loop_.Path().empty() ? served_.string() : loop_.Path(); }
  // Reads faultfs answered with EIO so far.
  int64_t EioReplies() const;

 private:
  void Unmount();
  std::filesystem::path dir_, mount_, served_, faultsFile_, log_;
  pid_t server_ = -1;
  LoopDevice loop_;
};

}  // namespace sorrelon::test
