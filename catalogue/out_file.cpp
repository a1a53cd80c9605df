/*
 * Writes one output file through buffered stdio and tracks three offsets: the logical length
 * including skipped zeros, where the stream stands, and the end of the bytes really written.
 * Create checks the guard and the free space before opening. Every write method ends in WriteAt,
 * which seeks only when needed. Fail keeps the first error, and the write methods stop once one is
 * kept.
 */
#include "catalogue/out_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace sorrelon {

namespace {
constexpr size_t kBufferBytes = 1 << 20;

// All bytes are zero when the first byte is 0 and every byte equals the next, checked by comparing
// the buffer with itself one byte on. For example, {0,0,0,1} compares {0,0,0} with {0,0,1} and
// fails.
bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return n == 0 || (b[0] == 0 && std::memcmp(b, b + 1, n - 1) == 0);
}
// The message when a file of `size` will not fit in the free space at
// `path` (zeros take room only where the file system keeps no holes).
std::optional<std::string> SpaceRefusal(const std::string& path, const OutputSize& size) {
  const OutputSpace space = SpaceForOutput(path);
  if (!space.known) return std::nullopt;
  // With holes only the data takes room. The need rounds up and the free space rounds down: 1.5 MB
  // needed against 3.9 MB free reads as 2MB and 3MB.
  const int64_t needed = space.holes ? size.dataBytes : size.fileBytes;
  if (needed <= space.freeBytes) return std::nullopt;
  constexpr int64_t kMb = 1 << 20;
  return std::string(kOutputNoSpace) + path + ",需要" + std::to_string((needed + kMb - 1) / kMb) + "MB,可用" +
         std::to_string(space.freeBytes / kMb) + "MB";
}

}  // namespace

OutFile::~OutFile() { Close(); }

bool OutFile::Create(const std::string& path, const OutputGuard& guard, std::optional<OutputSize> size) {
  Close();
  error_.clear();
  refused_ = false;
  // Every offset, error and refusal is reset, so the same OutFile can be created again after
  // Close.
  written_ = position_ = stored_ = 0;
  std::optional<std::string> why = guard.Refusal(path);
  if (!why && size) why = SpaceRefusal(path, *size);
  if (why) {
    refused_ = true;
    error_ = *why;
    return false;
  }
  // Cleared so that Fail reports fopen's own error rather than one left from earlier; 0 would give
  // "short write".
  errno = 0;
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) {
    Fail(errno);
    return false;
  }
  std::setvbuf(f_, nullptr, _IOFBF, kBufferBytes);
  holes_ = PrepareHoles(f_);
  return true;
}

void OutFile::Fail(int err) {
  if (error_.empty()) error_ = err ? std::strerror(err) : "short write";
}

bool OutFile::WriteAt(int64_t offset, const void* p, size_t n) {
  errno = 0;
  // Sequential appends need no seek; one is made only after a hole or an overwrite moved the
  // logical end away from the stream.
  if (position_ != offset && !SeekFile(f_, offset)) {
    Fail(errno);
    return false;
  }
  position_ = offset;
  if (std::fwrite(p, 1, n, f_) != n) {
    Fail(errno);
    return false;
  }
  position_ += int64_t(n);
  stored_ = std::max(stored_, position_);
  return true;
}

bool OutFile::Append(const void* p, size_t n) {
  if (!f_ || !ok()) return false;
  if (!WriteAt(written_, p, n)) return false;
  written_ += int64_t(n);
  return true;
}

bool OutFile::AppendZeros(int64_t n) {
  if (!f_ || !ok() || n < 0) return false;
  // The zeros are only counted. The next Append seeks past them, and Close sets the length if
  // nothing follows.
  if (holes_) {
    written_ += n;
    return true;
  }
  static const std::vector<uint8_t> zeros(kBufferBytes, 0);
  while (n > 0) {
    const size_t chunk = size_t(std::min<int64_t>(n, int64_t(zeros.size())));
    if (!Append(zeros.data(), chunk)) return false;
    n -= int64_t(chunk);
  }
  return true;
}

bool OutFile::AppendData(const void* p, size_t n) {
  return holes_ && AllZero(p, n) ? AppendZeros(int64_t(n)) : Append(p, n);
}

bool OutFile::OverwriteTail(const void* p, size_t n) {
  if (!f_ || !ok()) return false;
  if (int64_t(n) > written_) {
    error_ = "nothing to overwrite";
    return false;
  }
  return WriteAt(written_ - int64_t(n), p, n);
}

bool OutFile::Close() {
  if (!f_) return ok();
  errno = 0;
  if (std::fflush(f_) != 0) Fail(errno);
  // A file ending in a hole: its length is set, nothing is written there.
  if (ok() && stored_ < written_ && !SetFileLength(f_, written_)) Fail(errno);
  errno = 0;
  if (std::fclose(f_) != 0) Fail(errno);
  f_ = nullptr;
  return ok();
}

std::string WriteFailedText(const std::string& path, const std::string& reason) {
  return "error,写入文件失败(WRITE FAILED): " + path + ": " + reason;
}

std::string CreateFailedText(const OutFile& out, const std::string& suffix) {
  return out.refused() ? out.error() : "error,无法创建文件" + suffix;
}

}  // namespace sorrelon
