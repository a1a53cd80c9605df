/*
 * Sets up and tears down failing disks for tests: a forked faultfs process that serves an image
 * through FUSE from a faults file, and loop devices attached with losetup. Serve makes a temporary
 * folder holding the mount point, the faults file and the EIO log, starts faultfs, and polls until
 * the mount appears; it then attaches a loop device over the served file if asked. SetFaults
 * rewrites the faults file and drops the loop device's cache. Unmount undoes Serve in reverse
 * order. Failures come back as reason strings, and empty means success.
 */
#include "tests/support/failing_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fsimage.h"
#include "tests/support/testdata.h"

namespace sorrelon::test {
namespace fs = std::filesystem;

namespace {

// Strips trailing newlines and spaces, so losetup's "/dev/loop3\n" becomes "/dev/loop3".
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Waits up to `seconds` for `pid` to end; true when it has been reaped.
bool Reap(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as gone; r == 0 means it
    // is still running.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// A mount point lies on another device than its parent folder; false also when either stat fails.
bool IsMountPoint(const fs::path& p) {
  struct stat a {}, b {};
  return ::stat(p.c_str(), &a) == 0 && ::stat(p.parent_path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

}  // namespace

std::string LoopDevice::Attach(const fs::path& file, bool partitions, bool writable) {
  Detach();
  if (!HaveProgram("losetup")) return "losetup not installed (Debian package mount)";
  std::string out;
  // -f takes the first free device and --show prints its path, which lands in out.
  const int rc = Run(std::string("losetup ") + (writable ? "" : "-r ") + "-f --show " + (partitions ? "-P " : "") +
                         Quote(file.string()), &out);
  out = Trimmed(out);
  // rfind at 0 is a prefix test: output not starting with /dev/ is a failure even when rc is 0.
  if (rc != 0 || out.rfind("/dev/", 0) != 0) return "no loop device: losetup says: " + out;
  path_ = out;
  return {};
}

void LoopDevice::Detach() {
  if (path_.empty()) return;
  // A device still open elsewhere is detached when its last user closes it.
  for (int attempt = 0; attempt < 20 && Run("losetup -d " + path_) != 0; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  path_.clear();
}

void LoopDevice::DropCache() const {
  if (path_.empty()) return;
  // Flushing the buffer cache and dropping cached pages makes the next reads reach faultfs, so new
  // faults take effect.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::ioctl(fd, BLKFLSBUF, 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The set is sorted and unique, so each sector either extends the last range or starts a new one:
// {5,6,7,10} gives (5,3) and (10,1), both with delayMs 0.
std::vector<FaultRange> BadRanges(const std::set<int64_t>& sectors) {
  std::vector<FaultRange> out;
  for (int64_t s : sectors) {
    if (!out.empty() && out.back().first + out.back().count == s) {
      ++out.back().count;
    } else {
      out.push_back({s, 1, 0});
    }
  }
  return out;
}

FailingDisk::~FailingDisk() { Unmount(); }

std::string FailingDisk::Serve(const fs::path& image, Road road, const std::vector<FaultRange>& faults) {
#ifndef SORRELON_FAULTFS
  (void)image, (void)road, (void)faults;
  return "faultfs was not built (libfuse3 not found when configuring; Debian package libfuse3-dev)";
#else
  // Tears down any earlier serving by this object first.
  Unmount();
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse on this machine";
  if (!HaveProgram("fusermount3")) return "fusermount3 not installed (Debian package fuse3)";
  std::string tmpl = (fs::temp_directory_path() / "sorrelon-faultfs-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return "cannot make a mount point under " + fs::temp_directory_path().string();
  dir_ = tmpl;
  mount_ = dir_ / "mnt";
  fs::create_directory(mount_);
  faultsFile_ = dir_ / "faults";
  log_ = dir_ / "eio.log";
  // Written before the fork, so the file exists when faultfs is started with its path.
  SetFaults(faults);
  const fs::path said = dir_ / "faultfs.out";

  server_ = ::fork();
  if (server_ < 0) return "fork failed";
  if (server_ == 0) {
    // In the child, stdout and stderr go to faultfs.out so that a failed mount can report why;
    // exit 127 if execl fails.
    const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl(SORRELON_FAULTFS, "faultfs", image.c_str(), mount_.c_str(), "--faults", faultsFile_.c_str(), "--log",
            log_.c_str(), "-f", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  served_ = mount_ / image.filename();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends early if the child has exited or after 10 seconds.
  while (!IsMountPoint(mount_) || !fs::exists(served_)) {
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_ || std::chrono::steady_clock::now() > until) {
      std::ifstream in(said);
      std::stringstream text;
      text << in.rdbuf();
      // The output is read before Unmount, which deletes the folder holding it.
      Unmount();
      return "faultfs could not mount: " + Trimmed(text.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (road == Road::LoopDevice) return loop_.Attach(served_);
  return {};
#endif
}

void FailingDisk::SetFaults(const std::vector<FaultRange>& faults) {
  if (faultsFile_.empty()) return;  // not serving
  // A new file renamed over the old one: faultfs sees a new inode at once,
  // however close in time the two versions are.
  const fs::path next = faultsFile_.string() + ".new";
  {
    std::ofstream out(next, std::ios::trunc);
    for (const FaultRange& f : faults) {
      if (f.delayMs > 0) {
        out << "slow " << f.first << " " << f.count << " " << f.delayMs << "\n";
      } else {
        out << "bad " << f.first << " " << f.count << "\n";
      }
    }
  }
  fs::rename(next, faultsFile_);
  loop_.DropCache();
}

int64_t FailingDisk::EioReplies() const {
  std::ifstream in(log_);
  int64_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

void FailingDisk::Unmount() {
  loop_.Detach();
  if (server_ > 0) {
    // A lazy unmount (-z) is the fallback when a plain one fails, e.g. while the mount is busy.
    if (Run("fusermount3 -u " + Quote(mount_.string())) != 0) Run("fusermount3 -u -z " + Quote(mount_.string()));
    if (!Reap(server_, 5)) {
      ::kill(server_, SIGTERM);
      if (!Reap(server_, 5)) {
        ::kill(server_, SIGKILL);
        Reap(server_, 5);
      }
    }
    server_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    // A folder still mounted on is left in place rather than having remove_all walk into the
    // served files.
    if (!IsMountPoint(mount_)) fs::remove_all(dir_, ec);
    dir_.clear();
    faultsFile_.clear();
  }
}

}  // namespace sorrelon::test
