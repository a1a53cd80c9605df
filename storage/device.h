// A raw source opened read-only: an image file, a block device or partition
// (POSIX), a physical drive, volume or image (Windows). Backends implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorrelon {

class Device {
 public:
  virtual ~Device() = default;
  // Reads exactly `len` bytes at byte `offset`. False on any error or short read.
  virtual bool ReadAt(uint64_t offset, void* buf, size_t len) = 0;
  // Size in bytes; -1 when the backend cannot tell.
  virtual int64_t Size() const = 0;
};

struct OpenedDevice {
  std::unique_ptr<Device> device;  // null on failure
  std::string error;               // why it failed, for the log
  std::string format;              // the container read ("VHDX", "E01"…); empty for a raw file or device
  // Every other file the device reads (segments, parts, parent images,
  // extent files): kept off every output as the source itself is.
  std::vector<std::string> files;
};

// Opens `path` for reading only (never for writing): a virtual-machine or
// forensic container as the disk it holds, anything else as it is.
// Implemented per platform.
OpenedDevice OpenDeviceReadOnly(const std::string& path);
// Opens a file or device as it is, for reading only: the program's own files
// (a content file), whose bytes are never taken for a container's.
OpenedDevice OpenFileReadOnly(const std::string& path);

}  // namespace sorrelon
