// VMDK (VMware) through libvmdk: monolithic and split sparse, flat and
// stream-optimized disks (the disk inside an OVA), described by an embedded
// or a separate descriptor whose extent files are opened beside it; a delta
// disk's parent chain is opened from the file names it stores.
#include <libvmdk.h>

#include <cstring>
#include <memory>
#include <vector>

#include "storage/images/container.h"

namespace sorrelon::images {
namespace {

std::string Error(libvmdk_error_t* e) { return LibraryError(e, libvmdk_error_backtrace_sprint, libvmdk_error_free); }

using Handle = Owned<libvmdk_handle_t, libvmdk_error_t, libvmdk_handle_close, libvmdk_handle_free>;
using VmdkDevice = ChainDevice<Handle, libvmdk_error_t, libvmdk_handle_read_buffer_at_offset, libvmdk_error_free>;

Handle OpenOne(const std::string& path, std::string& why) {
  Handle handle = OpenForReading<Handle>(libvmdk_handle_initialize, libvmdk_handle_open, libvmdk_handle_free,
                                         LIBVMDK_OPEN_READ, path, why, Error);
  if (!handle) return nullptr;
  libvmdk_error_t* e = nullptr;
  if (libvmdk_handle_open_extent_data_files(handle.get(), &e) != 1) {
    why = "its extent files cannot be opened (they must lie beside it): " + Error(e);
    return nullptr;
  }
  return handle;
}

OpenedDevice Open(const std::string& path, const char* format, const RawOpener& openRaw) {
  OpenedDevice out;
  std::vector<Handle> chain;
  std::vector<std::string> files;
  auto parentOf = [](libvmdk_handle_t* h) {
    return Utf8Name(h, libvmdk_handle_get_utf8_parent_filename_size, libvmdk_handle_get_utf8_parent_filename);
  };
  auto link = [](libvmdk_handle_t* child, libvmdk_handle_t* parent) {
    return libvmdk_handle_set_parent_handle(child, parent, nullptr);
  };
  out.error = OpenChain(path, "VMDK", "parent disk", OpenOne, parentOf, link, chain, files);
  if (!out.error.empty()) return out;
  out.files = files;
  // The extent data files each descriptor names, beside it.
  for (size_t i = 0; i < chain.size() && i < files.size(); ++i) {
    const std::string& descriptor = files[i];
    const std::string dir = descriptor.find('/') == std::string::npos
                                ? std::string()
                                : descriptor.substr(0, descriptor.rfind('/') + 1);
    int extents = 0;
    libvmdk_handle_get_number_of_extents(chain[i].get(), &extents, nullptr);
    for (int x = 0; x < extents; ++x) {
      libvmdk_extent_descriptor_t* d = nullptr;
      if (libvmdk_handle_get_extent_descriptor(chain[i].get(), x, &d, nullptr) != 1) continue;
      size_t size = 0;
      if (libvmdk_extent_descriptor_get_utf8_filename_size(d, &size, nullptr) == 1 && size > 1) {
        std::vector<uint8_t> name(size);
        if (libvmdk_extent_descriptor_get_utf8_filename(d, name.data(), size, nullptr) == 1)
          out.files.push_back(dir + reinterpret_cast<const char*>(name.data()));
      }
      libvmdk_extent_descriptor_free(&d, nullptr);
    }
  }
  size64_t size = 0;
  libvmdk_error_t* e = nullptr;
  if (libvmdk_handle_get_media_size(chain.front().get(), &size, &e) != 1) {
    out.error = path + ": not a readable VMDK image: " + Error(e);
    return out;
  }
  int type = 0;
  libvmdk_handle_get_disk_type(chain.front().get(), &type, nullptr);
  out.format = type == LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED ? "VMDK (stream-optimized)"
               : type == LIBVMDK_DISK_TYPE_MONOLITHIC_FLAT || type == LIBVMDK_DISK_TYPE_2GB_EXTENT_FLAT
                   ? "VMDK (flat)"
                   : "VMDK (sparse)";
  out.device = std::make_unique<VmdkDevice>(std::move(chain), int64_t(size));
  return out;
}

const char* Probe(const ProbeBytes& b) {
  // Sparse extents (hosted and stream-optimized: "KDMV"; ESX: "COWD"), or a
  // descriptor file naming flat or sparse extents.
  if (b.HeadIs(0, "KDMV", 4) || b.HeadIs(0, "COWD", 4) || b.HeadIs(0, "# Disk DescriptorFile", 21)) return "VMDK";
  return nullptr;
}

}  // namespace

const Container kVmdk{Probe, Open};

}  // namespace sorrelon::images
