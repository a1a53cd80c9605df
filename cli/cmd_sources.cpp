// `sorrelon sources`: the data-source menu's disks and drives.
// `sorrelon source SOURCE [--volume|--disk]`: chooses a source as the first
// tab does and prints the tab's fields and the descriptor.
#include <cstring>
#include <iostream>

#include "cli/command.h"
#include "cli/console_person.h"
#include "storage/device.h"
#include "storage/sources.h"

namespace sorrelon::cli {
namespace {

int RunSources() {
  SourceMenu menu = EnumerateSources();
  for (const DiskEntry& d : menu.disks) std::cout << d.caption << "\n";
  std::cout << "-\n";
  for (const DriveEntry& d : menu.drives) std::cout << d.caption << "\n";
  return 0;
}

// Whether `path` starts with the boot sector or superblock of a volume.
const char* YesNo(bool b) { return b ? "true" : "false"; }

void PrintChoice(const DataSource& ds, const SourceFields& f) {
  std::cout << "edtDataStr: " << f.dataStr << "\n"
            << "label5: " << f.label5 << "\n"
            << "edtbegin: " << f.begin << "\n"
            << "edtend: " << f.end << "\n"
            << "edtsecs: " << f.secs << "\n"
            << "chkfreespace: " << (f.freeSpaceChecked ? "checked" : "unchecked") << ", "
            << (f.freeSpaceEnabled ? "enabled" : "disabled") << "\n"
            << "sourceChosen: " << YesNo(ds.sourceChosen) << "\n"
            << "isLogicalDrive: " << YesNo(ds.isLogicalDrive) << "\n"
            << "driveNumber: " << int(ds.driveNumber) << "\n"
            << "devicePath: " << ds.devicePath << "\n"
            << "sectorBound: " << ds.sectorBound << "\n"
            << "endSector: " << ds.endSector << "\n"
            << "hasFileSystem: " << YesNo(ds.hasFileSystem) << "\n"
            << "fileSystemName: " << ds.fileSystemName << "\n"
            << "sectorsPerCluster: " << ds.sectorsPerCluster << "\n"
            << "dataStartSector: " << ds.dataStartSector << "\n"
            << "mftStartCluster: " << ds.mftStartCluster << "\n"
            << "fatReservedSectors: " << ds.fatReservedSectors << "\n"
            << "fatSizeSectors: " << ds.fatSizeSectors << "\n"
            << "readFromSource: " << YesNo(ds.readFromSource) << "\n";
}

// kind: 1 volume, 2 whole disk, 0 by sector 0.
int RunSource(const std::string& path, int kind) {
  DataSource ds;
  ds.readFromSource = true;
  SectorReader reader(ds);
  SourceFields fields;
  ConsolePerson person;
  bool ok = true;
  // A listed disk or drive is chosen as its menu item would be.
  SourceMenu menu = EnumerateSources();
  const DiskEntry* disk = nullptr;
  const DriveEntry* drive = nullptr;
  for (const auto& d : menu.disks)
    if (d.path == path) disk = &d;
  for (const auto& d : menu.drives)
    if (d.path == path) drive = &d;
  if (drive && kind != 2) {
    ok = ChooseDrive(*drive, ds, reader, fields, person);
  } else if (disk && kind != 1) {
    ChooseDisk(*disk, ds, reader, fields, person);
  } else {
    // The reader opened for this look is the one the choice reads through.
    ds.devicePath = path;
    bool volume = kind == 1 || (kind == 0 && HasVolumeHead(reader));
    ok = ChooseImage(path, volume, ds, reader, fields, person);
  }
  if (!reader.LastOpenError().empty()) std::cerr << "sorrelon: " << reader.LastOpenError() << "\n";
  PrintChoice(ds, fields);
  // What was read: the container and the size of the disk it holds.
  if (const int64_t bytes = reader.SourceBytes(); bytes >= 0)
    std::cout << "imageFormat: " << (reader.SourceFormat().empty() ? "raw" : reader.SourceFormat()) << "\n"
              << "virtualSize: " << bytes << "\n";
  return ok && reader.LastOpenError().empty() ? 0 : 1;
}

Registrar sourcesCommand("sources", "list the disks and drives of the data-source menu",
                         [](CLI::App&) -> Runner { return RunSources; });
Registrar sourceCommand("source", "choose a source and show the first tab's fields", [](CLI::App& sub) -> Runner {
  struct Options {
    std::string path;
    int kind = 0;
  };
  auto o = std::make_shared<Options>();
  sub.add_option("SOURCE", o->path, "disk, partition or image")->required();
  CLI::Option* volume = sub.add_flag_callback("--volume", [o] { o->kind = 1; }, "the source is a volume");
  sub.add_flag_callback("--disk", [o] { o->kind = 2; }, "the source is a whole disk")->excludes(volume);
  return [o] { return RunSource(o->path, o->kind); };
});

}  // namespace
}  // namespace sorrelon::cli
