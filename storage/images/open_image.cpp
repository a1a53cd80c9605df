/*
 * Opens a source by what its first 4 KiB and last 512 bytes hold. OpenImage offers those bytes to
 * every container's probe and hands the path to the single container that claims it; a claim by
 * two, or an input that is recognised but not read, is refused. Otherwise a split raw image is
 * opened from its parts, and anything else stays the raw device. The file also holds the probe
 * byte checks, the libyal error shortener and the parent-file search that the container files
 * share.
 */
#include "storage/images/open_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "storage/images/container.h"

namespace sorrelon {
namespace images {

bool ProbeBytes::HeadIs(size_t at, const void* magic, size_t n) const {
  return at + n <= headSize && std::memcmp(head + at, magic, n) == 0;
}

bool ProbeBytes::TailIs(size_t fromEnd, const void* magic, size_t n) const {
  // `fromEnd` counts back from the end of the tail, and `n <= fromEnd` keeps the compare inside
  // it; with tailSize 512 and fromEnd 512, the compare starts at tail[0].
  return fromEnd <= tailSize && n <= fromEnd && std::memcmp(tail + (tailSize - fromEnd), magic, n) == 0;
}

std::string ErrorLine(const char* backtrace) {
  // "libvhdi_file_footer_read_data: unsupported signature." → "unsupported signature"
  auto message = [](std::string line) {
    size_t colon = line.find(": ");
    // The prefix is dropped only when it holds no space, so a plain message whose first ": "
    // follows a word is kept whole.
    if (colon != std::string::npos && line.find(' ') > colon) line.erase(0, colon + 2);
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
  };
  std::string text(backtrace);
  const size_t end = text.find('\n');
  std::string first = message(text.substr(0, end));
  if (first.empty()) return "unknown error";
  if (end != std::string::npos) {
    // With no second newline, find answers npos, and the length wraps to take the rest of the
    // text.
    std::string second = message(text.substr(end + 1, text.find('\n', end + 1) - end - 1));
    if (!second.empty()) first += " (" + second + ")";
  }
  return first;
}

std::string FindParentFile(const std::string& child, const std::string& stored) {
  namespace fs = std::filesystem;
  if (stored.empty()) return {};
  const fs::path dir = fs::path(child).parent_path();
  std::string relative = stored;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const size_t slash = relative.rfind('/');
  const std::string bare = slash == std::string::npos ? relative : relative.substr(slash + 1);
  std::vector<fs::path> candidates;
  // A stored absolute path is tried as written first, then the relative path beside the child,
  // then the bare name; the first regular file found wins.
  if (fs::path(stored).is_absolute()) candidates.push_back(stored);
  // A Windows path ("C:\VMs\base.vhdx") keeps only its relative part here.
  if (relative.size() > 2 && relative[1] == ':') relative.erase(0, 2);
  while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  if (!relative.empty()) candidates.push_back(dir / relative);
  if (!bare.empty()) candidates.push_back(dir / bare);
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c.string();
  }
  return {};
}

}  // namespace images

namespace {

using images::Container;

const Container* const kContainers[] = {&images::kVhdi, &images::kVmdk, &images::kQcow, &images::kEwf};

// The first 4 KiB (every signature and the archive headers lie there) and the
// last 512 bytes (a VHD's footer).
constexpr size_t kHeadBytes = 4096, kTailBytes = 512;

}  // namespace

OpenedDevice OpenImage(const std::string& path, OpenedDevice raw, const RawOpener& openRaw) {
  if (!raw.device) return raw;
  const int64_t size = raw.device->Size();
  if (size <= 0) return raw;  // a device of unknown size is read as it is
  std::vector<uint8_t> head(size_t(std::min<int64_t>(size, kHeadBytes)));
  std::vector<uint8_t> tail(size_t(std::min<int64_t>(size, kTailBytes)));
  // Below 512 bytes, head and tail read the same bytes.
  if (!raw.device->ReadAt(0, head.data(), head.size()) ||
      !raw.device->ReadAt(uint64_t(size) - tail.size(), tail.data(), tail.size()))
    return raw;  // unreadable here: the reads of the scan report it
  images::ProbeBytes bytes{head.data(), head.size(), tail.data(), tail.size()};

  const Container* found = nullptr;
  const char* format = nullptr;
  // Every probe runs, without stopping at the first match, so that bytes fitting two formats are
  // caught.
  for (const Container* c : kContainers) {
    const char* name = c->probe(bytes);
    if (!name) continue;
    if (found) {
      OpenedDevice refused;
      refused.error = path + ": its content matches both the " + format + " and the " + name +
                      " formats; it is not read rather than read as the wrong one";
      return refused;
    }
    found = c;
    format = name;
  }
  if (found) {
    raw.device.reset();  // the library opens the file (and its parents or segments) itself
    return found->open(path, format, openRaw);
  }
  if (const char* why = images::Unsupported(bytes)) {
    OpenedDevice refused;
    refused.error = path + ": " + why;
    return refused;
  }
  // Parts are looked for only after no container matched, so a first part that is itself a
  // container opens as that container.
  std::vector<std::string> parts = images::SplitRawParts(path);
  if (!parts.empty()) {
    raw.device.reset();
    return images::OpenSplitRaw(parts, openRaw);
  }
  return raw;
}

}  // namespace sorrelon
