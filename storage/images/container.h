// What every container format file provides to the opener, and the helpers
// they share (the libraries' error text, finding a parent or backing file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/images/open_image.h"

namespace sorrelon::images {

// The bytes a probe looks at: the start and the end of the file.
struct ProbeBytes {
  const uint8_t* head = nullptr;
  size_t headSize = 0;
  const uint8_t* tail = nullptr;  // the last tailSize bytes
  size_t tailSize = 0;
  bool HeadIs(size_t at, const void* magic, size_t n) const;
  bool TailIs(size_t fromEnd, const void* magic, size_t n) const;
};

struct Container {
  // The format's name when the bytes are this container's, else null.
  const char* (*probe)(const ProbeBytes&);
  // Opens `path` (the probe said `format`) for reading; an error names the
  // file and the fault. `openRaw` opens a file as it is.
  OpenedDevice (*open)(const std::string& path, const char* format, const RawOpener& openRaw);
};

extern const Container kVhdi;  // VHD and VHDX
extern const Container kVmdk;
extern const Container kQcow;
extern const Container kEwf;

// A message for a recognised input that is not read (VDI, Ex01, archives…),
// or null.
const char* Unsupported(const ProbeBytes& bytes);

// The parts of a split raw image when `path` is its first part (NAME.001 or
// NAME.000 with NAME.002 / NAME.001 beside it); empty otherwise.
std::vector<std::string> SplitRawParts(const std::string& path);
OpenedDevice OpenSplitRaw(const std::vector<std::string>& parts, const RawOpener& openRaw);

// A libyal error as one line: its most specific message (the first set),
// then the one that set it in context, without the function names; frees
// the error. `backtrace` is the library's error_backtrace_sprint.
template <typename Error>
std::string LibraryError(Error* error, int (*backtrace)(Error*, char*, size_t), void (*release)(Error**));
std::string ErrorLine(const char* backtrace);

template <typename Error>
std::string LibraryError(Error* error, int (*backtrace)(Error*, char*, size_t), void (*release)(Error**)) {
  if (!error) return "unknown error";
  char text[4096] = {};
  backtrace(error, text, sizeof text - 1);
  release(&error);
  return ErrorLine(text);
}

// Where the parent (or backing) file `stored` of `child` lies: as written
// when it exists, else beside the child (by its relative path, then by its
// bare name, whatever the separators). Empty when none exists.
std::string FindParentFile(const std::string& child, const std::string& stored);

// Parents opened in a chain stop here: a chain this long is a loop.
constexpr int kMaxParentDepth = 16;

}  // namespace sorrelon::images
