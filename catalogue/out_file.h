// An output file whose every write is checked: the rebuilt data file, the
// scan-info file, the content file, the exported page files and the report.
// The first failure (a full disk, a file-size limit, an I/O error) is kept so
// that the command can say why it stopped instead of reporting success for a
// file that was not wholly written. Every output is created through the
// guard, so none lands on the storage being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "storage/output_guard.h"

namespace sorrelon {

// How much a file will take: `dataBytes` of data, the rest of `fileBytes`
// zeros (holes where the file system keeps them).
struct OutputSize {
  int64_t dataBytes = 0;
  int64_t fileBytes = 0;
};

class OutFile {
 public:
  OutFile() = default;
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Creates the file (replacing one of that name) unless the guard refuses
  // the path or, with `size`, the file will not fit in the free space there:
  // then nothing is touched, refused() is true and error() holds the
  // message. False when it cannot be created; error() says why.
  bool Create(const std::string& path, const OutputGuard& guard, std::optional<OutputSize> size = std::nullopt);
  bool Append(const void* p, size_t n);
  // Appends n zero bytes. In a regular file they are left as a hole where
  // the file system keeps holes (the file reads the same).
  bool AppendZeros(int64_t n);
  // Appends n bytes, as a hole when they are all zero.
  bool AppendData(const void* p, size_t n);
  // Overwrites the last n bytes already written, then goes on appending.
  bool OverwriteTail(const void* p, size_t n);
  // Flushes and closes; false when anything written since Create was lost.
  bool Close();

  bool isOpen() const { return f_ != nullptr; }
  bool ok() const { return error_.empty(); }
  bool refused() const { return refused_; }
  const std::string& error() const { return error_; }
  int64_t written() const { return written_; }

 private:
  void Fail(int err);
  bool WriteAt(int64_t offset, const void* p, size_t n);
  std::FILE* f_ = nullptr;
  std::string error_;
  bool refused_ = false;
  bool holes_ = false;     // the file may skip ranges
  int64_t written_ = 0;    // the file's length so far, holes included
  int64_t position_ = 0;   // where the stream stands
  int64_t stored_ = 0;     // the end of the bytes actually written
};

// The message of a write that failed: names the file and the reason.
std::string WriteFailedText(const std::string& path, const std::string& reason);

// The message shown when a file cannot be created: the guard's refusal, or
// the system's "error,无法创建文件" (followed by `suffix`, as some callers name the file).
std::string CreateFailedText(const OutFile& out, const std::string& suffix = {});

}  // namespace sorrelon
