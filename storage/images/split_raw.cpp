// A raw image written in parts (NAME.001, NAME.002, … as dd with split and
// acquisition tools write them), read as one disk. The parts are found by
// name from the first; their sizes may differ.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "storage/images/container.h"

namespace sorrelon::images {
namespace {

namespace fs = std::filesystem;

class SplitRawDevice final : public Device {
 public:
  SplitRawDevice(std::vector<std::unique_ptr<Device>> parts, std::vector<int64_t> starts)
      : parts_(std::move(parts)), starts_(std::move(starts)) {}

  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
      // The part holding `offset`: the last whose start is not beyond it.
      auto it = std::upper_bound(starts_.begin(), starts_.end() - 1, int64_t(offset));
      if (it == starts_.begin() || offset >= uint64_t(starts_.back())) return false;
      const size_t i = size_t(it - starts_.begin()) - 1;
      const uint64_t inPart = offset - uint64_t(starts_[i]);
      const size_t n = size_t(std::min<uint64_t>(len, uint64_t(starts_[i + 1]) - offset));
      if (!parts_[i]->ReadAt(inPart, p, n)) return false;
      p += n;
      offset += n;
      len -= n;
    }
    return true;
  }
  int64_t Size() const override { return starts_.back(); }

 private:
  std::vector<std::unique_ptr<Device>> parts_;
  std::vector<int64_t> starts_;  // byte where each part begins, then the total size
};

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<std::string> SplitRawParts(const std::string& path) {
  // NAME.001 (or NAME.000): a dot and at least two digits with the value 0 or 1.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot - 1 < 2) return {};
  const std::string digits = path.substr(dot + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  const int first = std::stoi(digits.substr(digits.size() - 1));
  if (digits.find_first_not_of('0') < digits.size() - 1 || first > 1) return {};
  std::vector<std::string> parts;
  for (int n = first;; ++n) {
    std::string number = std::to_string(n);
    if (number.size() > digits.size()) break;
    std::string name = path.substr(0, dot + 1) + std::string(digits.size() - number.size(), '0') + number;
    if (!IsFile(name)) break;
    parts.push_back(name);
  }
  if (parts.size() < 2) return {};  // one part alone is an ordinary raw image
  return parts;
}

OpenedDevice OpenSplitRaw(const std::vector<std::string>& parts, const RawOpener& openRaw) {
  OpenedDevice out;
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<int64_t> starts{0};
  for (const std::string& name : parts) {
    OpenedDevice part = openRaw(name);
    if (!part.device) {
      out.error = part.error;
      return out;
    }
    const int64_t size = part.device->Size();
    if (size <= 0) {
      out.error = name + ": a part of a split raw image whose size cannot be read";
      return out;
    }
    starts.push_back(starts.back() + size);
    devices.push_back(std::move(part.device));
  }
  out.format = "split raw (" + std::to_string(parts.size()) + " parts)";
  out.files = parts;
  out.device = std::make_unique<SplitRawDevice>(std::move(devices), std::move(starts));
  return out;
}

}  // namespace sorrelon::images
