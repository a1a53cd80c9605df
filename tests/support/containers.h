// Virtual-machine and forensic containers made from a raw image with the
// real tools (qemu-img from qemu-utils, ewfacquire from ewf-tools, split from
// coreutils), for the tests and the benchmark. Header-only and free of the
// test framework, so the benchmark uses it too.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testdata.h"

namespace sorrelon::test {

struct ContainerKind {
  const char* name;     // for messages
  const char* tool;     // the program that makes it
  const char* package;  // the Debian package holding the program
  const char* file;     // the file to open, in the output folder
  const char* format;   // what the opener names it (its beginning)
  // The command, with RAW, DIR standing for the raw image and the folder.
  const char* command;
  // The user's other way: converting it back to a raw image OUT (IN: the
  // file to open).
  const char* toRaw;
};

inline constexpr const char* kQemuToRaw = "qemu-img convert -O raw IN OUT";

inline const std::vector<ContainerKind>& ContainerKinds() {
  static const std::vector<ContainerKind> kinds = {
      {"VHD (dynamic)", "qemu-img", "qemu-utils", "disk.vhd", "VHD", "qemu-img convert -O vpc -o force_size=on RAW DIR/disk.vhd", kQemuToRaw},
      {"VHD (fixed)", "qemu-img", "qemu-utils", "fixed.vhd", "VHD",
       "qemu-img convert -O vpc -o subformat=fixed,force_size=on RAW DIR/fixed.vhd", kQemuToRaw},
      {"VHDX", "qemu-img", "qemu-utils", "disk.vhdx", "VHDX", "qemu-img convert -O vhdx RAW DIR/disk.vhdx", kQemuToRaw},
      {"VMDK (sparse)", "qemu-img", "qemu-utils", "disk.vmdk", "VMDK (sparse)", "qemu-img convert -O vmdk RAW DIR/disk.vmdk", kQemuToRaw},
      {"VMDK (stream-optimized)", "qemu-img", "qemu-utils", "stream.vmdk", "VMDK (stream-optimized)",
       "qemu-img convert -O vmdk -o subformat=streamOptimized RAW DIR/stream.vmdk", kQemuToRaw},
      {"QCOW2 (compressed)", "qemu-img", "qemu-utils", "disk.qcow2", "QCOW2", "qemu-img convert -c -O qcow2 RAW DIR/disk.qcow2", kQemuToRaw},
      // Segments of 1 MiB, so that a volume of a few MiB spans several.
      {"E01", "ewfacquire", "ewf-tools", "disk.E01", "E01", "ewfacquire -u -q -c fast -S 1MiB -t DIR/disk RAW",
       "ewfexport -u -q -f raw -t - IN > OUT"},
      {"split raw", "split", "coreutils", "disk.img.001", "split raw", "split -d -a 3 --numeric-suffixes=1 -b 3M RAW DIR/disk.img.",
       "cat DIR/disk.img.[0-9][0-9][0-9] > OUT"},
  };
  return kinds;
}

// Runs `command` with each KEY replaced by its quoted path; true on success.
inline bool RunWith(std::string cmd, const std::vector<std::pair<std::string, std::filesystem::path>>& paths) {
  for (const auto& [key, path] : paths)
    for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), "'" + path.string() + "'");
  return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// Makes `kind` from `raw` in `dir`; the path to open, or empty on failure.
inline std::filesystem::path MakeContainer(const ContainerKind& kind, const std::filesystem::path& raw,
                                           const std::filesystem::path& dir) {
  if (!RunWith(kind.command, {{"RAW", raw}, {"DIR", dir}})) return {};
  std::filesystem::path out = dir / kind.file;
  return std::filesystem::exists(out) ? out : std::filesystem::path();
}

}  // namespace sorrelon::test
