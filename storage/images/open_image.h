// Opens a source by what its bytes are: a virtual-machine or forensic
// container (VHD, VHDX, VMDK, QCOW, E01), a split raw image (NAME.001,
// NAME.002, …) or, when none of these, the raw file or device itself. A
// container is presented as the virtual disk it holds, so everything that
// reads sectors sees the disk the virtual machine saw. Inputs that are
// recognised but not read (VDI, Ex01/Lx01, logical evidence files, archives)
// are refused with a message that names them instead of being scanned as a
// disk. Every container is opened for reading only.
#pragma once

#include <functional>
#include <string>

#include "storage/device.h"

namespace sorrelon {

// Opens one file or device as it is, for reading only.
using RawOpener = std::function<OpenedDevice(const std::string& path)>;

// `raw` is `path` opened by `openRaw`; it is returned as it is (format empty)
// when the content is no container, or replaced by the container's device.
OpenedDevice OpenImage(const std::string& path, OpenedDevice raw, const RawOpener& openRaw);

}  // namespace sorrelon
