// Windows part of the output guard and of the writers' file operations.
//
// A file is named by its volume serial number and file index (the same for
// every link to it). A device path (\\.\PhysicalDriveN, \\.\X:, \\?\Volume…)
// is never an output. The volume an output lands on is found from its path
// (GetVolumePathNameW), and the disks under a volume from its disk extents;
// an output is refused when its volume shares a disk with the source.
#include <windows.h>
#include <winioctl.h>

#include <io.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <map>
#include <set>

#include "storage/output_guard.h"
#include "storage/windows/win_text.h"

namespace sorrelon {
namespace {

bool IsDevicePath(const std::wstring& p) {
  return p.size() > 4 && (p.compare(0, 4, L"\\\\.\\") == 0 || p.compare(0, 4, L"\\\\?\\") == 0);
}

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = wchar_t(std::towupper(c));
  return s;
}

struct FileKey {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileKey& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

std::optional<FileKey> KeyOf(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileKey{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The disk numbers under a volume device (\\.\X: or \\?\Volume{…}).
std::set<DWORD> DisksOfVolume(const std::wstring& volumeDevice) {
  std::set<DWORD> disks;
  HANDLE h = ::CreateFileW(volumeDevice.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return disks;
  alignas(8) unsigned char buf[sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT)] = {};
  DWORD got = 0;
  if (::DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf, sizeof(buf), &got, nullptr)) {
    const auto* ext = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buf);
    for (DWORD i = 0; i < ext->NumberOfDiskExtents && i < 32; ++i) disks.insert(ext->Extents[i].DiskNumber);
  }
  ::CloseHandle(h);
  return disks;
}

// The volume (as \\?\Volume{…} without the trailing backslash) that holds `path`.
std::wstring VolumeOfPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  if (!::GetFullPathNameW(path.c_str(), DWORD(std::size(full)), full, nullptr)) return {};
  wchar_t root[MAX_PATH * 4];
  if (!::GetVolumePathNameW(full, root, DWORD(std::size(root)))) return {};
  wchar_t name[MAX_PATH];
  if (!::GetVolumeNameForVolumeMountPointW(root, name, DWORD(std::size(name)))) return {};
  std::wstring v(name);
  if (!v.empty() && v.back() == L'\\') v.pop_back();
  return v;
}

// The volume and disks a device source stands for.
struct SourceSide {
  std::wstring volume;   // \\?\Volume{…} of a drive-letter source
  std::set<DWORD> disks;
};

SourceSide SideOfDevice(const std::wstring& device) {
  SourceSide side;
  const std::wstring up = Upper(device);
  const std::wstring drive = L"\\\\.\\PHYSICALDRIVE";
  if (up.compare(0, drive.size(), drive) == 0) {
    side.disks.insert(DWORD(std::wcstoul(up.c_str() + drive.size(), nullptr, 10)));
    return side;
  }
  // \\.\X: — a drive letter.
  if (up.size() == 6 && up[5] == L':') {
    wchar_t name[MAX_PATH];
    const std::wstring root = std::wstring(1, up[4]) + L":\\";
    if (::GetVolumeNameForVolumeMountPointW(root.c_str(), name, DWORD(std::size(name)))) {
      side.volume = name;
      if (!side.volume.empty() && side.volume.back() == L'\\') side.volume.pop_back();
    }
  }
  side.disks = DisksOfVolume(device);
  return side;
}

}  // namespace

struct OutputGuard::Facts {
  std::vector<FileKey> files;      // protected files: an output may be none under any name
  std::vector<SourceSide> devices; // protected drives and volumes
  // The verdict for each volume an output was checked on.
  std::map<std::wstring, OutputRefusal> places;
};

OutputRefusal OutputGuard::Check(const std::string& outPath) const {
  if (!facts_) {
    facts_ = std::make_shared<Facts>();
    for (const std::string& source : protected_) {
      const std::wstring src = win::Widen(source);
      if (IsDevicePath(src)) {
        facts_->devices.push_back(SideOfDevice(src));
      } else if (auto key = KeyOf(src)) {
        facts_->files.push_back(*key);
      }
    }
  }
  Facts& facts = *facts_;
  const std::wstring out = win::Widen(outPath);
  if (IsDevicePath(out)) return OutputRefusal::kIsDisk;
  if (!facts.files.empty())
    if (const std::optional<FileKey> outKey = KeyOf(out))
      for (const FileKey& k : facts.files)
        if (k == *outKey) return OutputRefusal::kIsSource;
  if (facts.devices.empty()) return OutputRefusal::kNone;
  const std::wstring volumeName = VolumeOfPath(out);
  if (volumeName.empty()) return OutputRefusal::kNone;
  const std::wstring volume = Upper(volumeName);
  if (auto known = facts.places.find(volume); known != facts.places.end()) return known->second;
  OutputRefusal verdict = OutputRefusal::kNone;
  const std::set<DWORD> outDisks = DisksOfVolume(volumeName);
  for (const SourceSide& side : facts.devices) {
    if (!side.volume.empty() && Upper(side.volume) == volume) verdict = OutputRefusal::kOnSource;
    for (DWORD d : outDisks)
      if (side.disks.count(d)) verdict = OutputRefusal::kOnSource;
  }
  facts.places[volume] = verdict;
  return verdict;
}

OutputSpace SpaceForOutput(const std::string& outPath) {
  OutputSpace space;
  const std::wstring out = win::Widen(outPath);
  if (IsDevicePath(out)) return space;
  wchar_t full[MAX_PATH * 4];
  wchar_t root[MAX_PATH * 4];
  if (!::GetFullPathNameW(out.c_str(), DWORD(std::size(full)), full, nullptr) ||
      !::GetVolumePathNameW(full, root, DWORD(std::size(root))))
    return space;
  ULARGE_INTEGER avail{};
  if (!::GetDiskFreeSpaceExW(root, &avail, nullptr, nullptr)) return space;
  space.known = true;
  space.freeBytes = int64_t(std::min<ULONGLONG>(avail.QuadPart, ULONGLONG(INT64_MAX)));
  WIN32_FILE_ATTRIBUTE_DATA attr{};
  if (::GetFileAttributesExW(out.c_str(), GetFileExInfoStandard, &attr))
    space.freeBytes += int64_t((ULONGLONG(attr.nFileSizeHigh) << 32) | attr.nFileSizeLow);
  DWORD flags = 0;
  if (::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    space.holes = (flags & FILE_SUPPORTS_SPARSE_FILES) != 0;
  return space;
}

bool SeekFile(std::FILE* f, int64_t offset) { return ::_fseeki64(f, offset, SEEK_SET) == 0; }

bool SetFileLength(std::FILE* f, int64_t length) {
  if (std::fflush(f) != 0) return false;
  return ::_chsize_s(::_fileno(f), length) == 0;
}

bool PrepareHoles(std::FILE* f) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK) return false;
  // Without the sparse mark a skipped range is still zero-filled on disk;
  // the file reads the same either way.
  DWORD got = 0;
  ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
  return true;
}

}  // namespace sorrelon
