/*
 * Builds test images in memory. SimplePage makes a lone page header, Image is a zero- or
 * noise-filled buffer sized in sectors that callers fill with Put or PutPages and save with Write,
 * and WriteShortHeaderRunImage interleaves two generated databases with noise pages on disk.
 */
#include "tests/support/image.h"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "base/bytes.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon::test {

// Only the bytes set here differ from zero; the ids are little-endian, objectId at byte 24, pageId
// at 32 and fileId at 36.
std::vector<uint8_t> SimplePage(int32_t pageId, uint16_t fileId, uint8_t type, int32_t objectId) {
  std::vector<uint8_t> p(kPageSize, 0);
  p[0] = 1;        // headerVersion
  p[1] = type;     // pageType
  PutLe16(&p[22], 1);            // slotCount
  PutLe32(&p[24], uint32_t(objectId));
  PutLe16(&p[30], 96);           // freeData
  PutLe32(&p[32], uint32_t(pageId));
  PutLe16(&p[36], fileId);
  return p;
}

Image::Image(int64_t sectors, uint32_t seed) : bytes_(size_t(sectors) * kSectorSize, 0) {
  if (seed) {
    std::mt19937 rng(seed);
    // One generator draw per four bytes, so the same nonzero seed gives the same noise every run.
    for (size_t i = 0; i + 4 <= bytes_.size(); i += 4) PutLe32(&bytes_[i], rng());
  }
}

void Image::Put(int64_t sector, const uint8_t* b, size_t len) {
  size_t off = size_t(sector) * kSectorSize;
  // Writes past the end throw rather than grow the buffer.
  if (off + len > bytes_.size()) throw std::out_of_range("Image::Put beyond the image");
  std::memcpy(&bytes_[off], b, len);
}
void Image::Put(int64_t sector, const std::vector<uint8_t>& b) { Put(sector, b.data(), b.size()); }

void Image::PutPages(int64_t sector, const std::vector<uint8_t>& file, int64_t firstPage, int64_t count) {
  Put(sector, file.data() + size_t(firstPage) * kPageSize, size_t(count) * kPageSize);
}

void Image::Write(const std::filesystem::path& p) const {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void WriteShortHeaderRunImage(const std::filesystem::path& image) {
  mdfgen::Options a, b;
  a.pages = 120;
  a.seed = 31;
  a.physicalName = "D:\\Data\\Orders.mdf";
  b.pages = 60;
  b.seed = 32;
  b.physicalName = "E:\\Other\\Stock.mdf";
  const auto fa = mdfgen::GenerateFile(a), fb = mdfgen::GenerateFile(b);
  const std::vector<uint8_t> noise(8192, 0x5C);
  std::vector<uint8_t> bytes(noise);
  // In 8192-byte pages the result is: noise 0, the first's pages 0-19 at 1-20, noise 21, the
  // second at 22-81, noise 82, the first's pages 20-119 at 83-182. So the second's page 32 sits at
  // 54, before the first's at 95.
  bytes.insert(bytes.end(), fa.begin(), fa.begin() + 20 * 8192);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  bytes.insert(bytes.end(), fb.begin(), fb.end());
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  bytes.insert(bytes.end(), fa.begin() + 20 * 8192, fa.end());
  WriteFileBytes(image, bytes);
}

}  // namespace sorrelon::test
