// What every container format file provides to the opener, and the helpers
// they share (the libraries' error text, finding a parent or backing file).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Owns a libyal object (a file or handle): closes and frees it when it goes.
template <typename T, typename E, int (*Close)(T*, E**), int (*Free)(T**, E**)>
struct Closer {
  void operator()(T* t) const {
    Close(t, nullptr);
    Free(&t, nullptr);
  }
};
template <typename T, typename E, int (*Close)(T*, E**), int (*Free)(T**, E**)>
using Owned = std::unique_ptr<T, Closer<T, E, Close, Free>>;

// Initialises a libyal object and opens `path` in it for reading only (an
// `Own` of it); null with `why` set to the library's error, made a line by
// `error`. An object that did not open is freed without being closed.
template <typename Own, typename T, typename E>
Own OpenForReading(int (*init)(T**, E**), int (*open)(T*, const char*, int, E**), int (*release)(T**, E**),
                   int readOnly, const std::string& path, std::string& why, std::string (*error)(E*)) {
  T* t = nullptr;
  E* e = nullptr;
  if (init(&t, &e) != 1) {
    why = error(e);
    return nullptr;
  }
  if (open(t, path.c_str(), readOnly, &e) != 1) {
    why = error(e);
    release(&t, nullptr);
    return nullptr;
  }
  return Own(t);
}

// The disk of a chain of libyal images (the disk first, then the parents it
// reads through, which must outlive it), read with the library's
// read-at-offset call; a short read fails.
template <typename Handle, typename E, ssize_t (*Read)(typename Handle::pointer, void*, size_t, off64_t, E**),
          void (*FreeError)(E**)>
class ChainDevice final : public Device {
 public:
  ChainDevice(std::vector<Handle> chain, int64_t size) : chain_(std::move(chain)), size_(size) {}
  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    E* e = nullptr;
    const ssize_t got = Read(chain_.front().get(), buf, len, off64_t(offset), &e);
    if (e) FreeError(&e);
    return got >= 0 && size_t(got) == len;
  }
  int64_t Size() const override { return size_; }

 private:
  std::vector<Handle> chain_;
  int64_t size_;
};

// Where the parent (or backing) file `stored` of `child` lies: as written
// when it exists, else beside the child (by its relative path, then by its
// bare name, whatever the separators). Empty when none exists.
std::string FindParentFile(const std::string& child, const std::string& stored);

// Parents opened in a chain stop here: a chain this long is a loop.
constexpr int kMaxParentDepth = 16;

// A name a libyal library hands out as UTF-8 (size, then bytes); empty when
// there is none.
template <typename Handle, typename Error>
std::string Utf8Name(Handle* h, int (*size)(Handle*, size_t*, Error**), int (*get)(Handle*, uint8_t*, size_t, Error**)) {
  size_t n = 0;
  if (size(h, &n, nullptr) != 1 || n == 0) return {};
  std::string name(n, '\0');
  if (get(h, reinterpret_cast<uint8_t*>(name.data()), n, nullptr) != 1) return {};
  name.resize(name.find('\0') == std::string::npos ? n : name.find('\0'));
  return name;
}

// Opens `path` and the chain of parent (or backing) files it names, the
// image first, into `chain` and `files`. `open(path, why)` answers an owning
// handle, or null with `why` set; `parentOf(handle)` the name of its parent,
// empty when it has none. Each image is then linked to its parent with
// `link(child, parent)` (a libyal status). Answers the error, empty on
// success; `kind` ("VHD") and `parent` ("parent disk") word it.
template <typename Owned, typename Open, typename ParentOf, typename Link>
std::string OpenChain(const std::string& path, const std::string& kind, const std::string& parent, Open open,
                      ParentOf parentOf, Link link, std::vector<Owned>& chain, std::vector<std::string>& files) {
  std::string current = path, why;
  for (int depth = 0;; ++depth) {
    Owned h = open(current, why);
    if (!h) return current + ": not a readable " + kind + " image: " + why;
    std::string stored = parentOf(h.get());
    chain.push_back(std::move(h));
    files.push_back(current);
    if (stored.empty()) break;
    if (depth == kMaxParentDepth)
      return path + ": its chain of " + parent + "s is longer than " + std::to_string(kMaxParentDepth) + " (a loop?)";
    std::string found = FindParentFile(current, stored);
    if (found.empty()) return current + ": its " + parent + " " + stored + " is not found (place it beside the file)";
    current = found;
  }
  // Each image reads through its parent: link them from the base up.
  for (size_t i = chain.size() - 1; i > 0; --i)
    if (link(chain[i - 1].get(), chain[i].get()) != 1) return files[i - 1] + ": its " + parent + " does not fit it";
  return {};
}

}  // namespace sorrelon::images
