// Inputs recognised by their first bytes but not read: scanned as a disk,
// their metadata and compressed data would give fragments in an order that
// is not the disk's, so they are named and refused instead.
#include <cstdint>

#include "base/bytes.h"
#include "storage/images/container.h"

namespace sorrelon::images {

const char* Unsupported(const ProbeBytes& b) {
  if (b.headSize >= 0x44 && Le32(b.head + 0x40) == 0xbeda107f)
    return "a VirtualBox disk image (VDI): not supported; convert it first "
           "(qemu-img convert -O raw, or VBoxManage clonemedium --format VHD)";
  if (b.HeadIs(0, "EVF2\r\n\x81\x00", 8))
    return "an Ex01 (EWF2) image: not supported; export it as E01 or raw with the tool that made it";
  if (b.HeadIs(0, "LEF2\r\n\x81\x00", 8) || b.HeadIs(0, "LVF\x09\x0d\x0a\xff\x00", 8))
    return "a logical evidence file (L01/Lx01): it holds files, not a disk; not supported";
  struct Archive {
    size_t at;
    const char* magic;
    size_t n;
    const char* message;
  };
  static const Archive archives[] = {
      {257, "ustar", 5, "a tar archive (an OVA is one): extract the disk image (.vmdk, .vhd…) from it first"},
      {0, "PK\x03\x04", 4, "a zip archive: extract the disk image from it first"},
      {0, "\x1f\x8b\x08", 3, "a gzip-compressed file: decompress it first"},
      {0, "\xfd" "7zXZ\x00", 6, "an xz-compressed file: decompress it first"},
      {0, "BZh", 3, "a bzip2-compressed file: decompress it first"},
      {0, "\x28\xb5\x2f\xfd", 4, "a zstd-compressed file: decompress it first"},
      {0, "7z\xbc\xaf\x27\x1c", 6, "a 7-Zip archive: extract the disk image from it first"},
      {0, "Rar!\x1a\x07", 6, "a RAR archive: extract the disk image from it first"},
  };
  for (const Archive& a : archives)
    if (b.HeadIs(a.at, a.magic, a.n)) {
      // "BZh" alone is too weak: a bzip2 stream goes on with the block size
      // digit and the block magic.
      if (a.magic[0] == 'B' && !(b.HeadIs(4, "1AY&SY", 6) && b.headSize > 3 && b.head[3] >= '1' && b.head[3] <= '9'))
        continue;
      return a.message;
    }
  return nullptr;
}

}  // namespace sorrelon::images
