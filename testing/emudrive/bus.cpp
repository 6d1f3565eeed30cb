// Buses of emulated drives, one per description file, and the plain entries
// the transport looks up.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "emudrive.h"
#include "platform/aspi/emulated_abi.h"

namespace qelemu {
namespace {

std::mutex g_busLock;
std::map<std::string, std::unique_ptr<Bus>>& Buses() {
  static auto* buses = new std::map<std::string, std::unique_ptr<Bus>>;
  return *buses;
}

std::vector<std::unique_ptr<Bus>>& RetiredBuses() {
  static auto* retired = new std::vector<std::unique_ptr<Bus>>;
  return *retired;
}

// Which file a path names now: device, inode and change time.
std::string FileIdentity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

std::string Trim(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::unique_ptr<Bus> Parse(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  auto bus = std::make_unique<Bus>();
  bus->path = path;
  std::vector<std::pair<Drive*, std::string>> media;
  Drive* drive = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      bus->drives.push_back(std::make_unique<Drive>());
      drive = bus->drives.back().get();
      drive->section = line.substr(1, line.size() - 2);
      drive->vendor = "QELEMU";
      drive->product = drive->section;
      drive->revision = "1.00";
      media.emplace_back(drive, "");
      continue;
    }
    const size_t eq = line.find('=');
    if (drive == nullptr || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "Vendor") drive->vendor = value;
    else if (key == "Product") drive->product = value;
    else if (key == "Revision") drive->revision = value;
    else if (key == "Kind") {
      drive->kind = ProfileFromName(value);
      if (drive->kind == kNoProfile) return nullptr;
    } else if (key == "Medium") media.back().second = value;
    else if (key == "Dump") drive->dumpPath = value;
    else if (key == "Trace") drive->tracePath = value;
    else if (key == "Node") drive->node = value;
    else if (key == "TocForm") drive->tocForm = value;
    else if (key == "WriteMicroseconds")
      drive->writeMicroseconds = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "Features") {
      std::string word;
      for (char c : value + " ") {
        if (c == ' ' || c == ',' || c == '\t') {
          if (!word.empty()) drive->features.push_back(word);
          word.clear();
        } else {
          word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
    }
  }
  for (auto& [d, medium] : media) {
    if (medium.empty()) continue;
    if (medium.rfind("blank", 0) == 0) {
      std::string name = Trim(medium.substr(5));
      // A size in blocks may follow the profile.
      int32_t capacity = 0;
      const size_t last = name.find_last_of(' ');
      if (last != std::string::npos && name.find_first_not_of("0123456789", last + 1) == std::string::npos &&
          last + 1 < name.size() && name.size() - last <= 8) {
        capacity = static_cast<int32_t>(std::stol(name.substr(last + 1)));
        name = Trim(name.substr(0, last));
      }
      uint16_t profile = name.empty()
                             ? static_cast<uint16_t>(d->ReadsDvd() ? (d->Writes(kDvdR) ? kDvdR : kDvdRom) : kCdR)
                             : ProfileFromName(name);
      if (profile == kNoProfile) return nullptr;
      d->Load(Disc::Blank(profile, capacity));
    } else if (medium.rfind("appendable ", 0) == 0) {
      // A CD-R whose sessions come from a CUE image and that can take
      // another one.
      const std::string name = Trim(medium.substr(11));
      const std::string image = name[0] == '/' ? name : Folder(path) + "/" + name;
      auto disc = Disc::Load(image, false);
      if (disc == nullptr) return nullptr;
      disc->profile = kCdR;
      disc->finalized = false;
      disc->capacity = Disc::Blank(kCdR)->capacity;
      d->Load(disc);
    } else {
      // An image path, relative to the description file's folder.
      const std::string image = medium[0] == '/' ? medium : Folder(path) + "/" + medium;
      auto disc = Disc::Load(image, d->ReadsDvd());
      if (disc == nullptr) return nullptr;
      // A pressed disc has no incomplete session: a dump's is read closed.
      if (!disc->sessions.back().closed) {
        disc->sessions.back().leadOut = disc->sessions.back().End();
        disc->sessions.back().closed = true;
      }
      d->Load(disc);
    }
  }
  return bus;
}

}  // namespace

Bus* Bus::Open(const std::string& descriptionPath) {
  std::lock_guard<std::mutex> lock(g_busLock);
  auto& buses = Buses();
  auto found = buses.find(descriptionPath);
  // A description file written anew (a later test of the process using the
  // same folder) describes new drives with fresh media: the drives of the
  // earlier file, with what was written on them, are not handed out again.
  const std::string identity = FileIdentity(descriptionPath);
  if (found != buses.end() && found->second->identity == identity) return found->second.get();
  auto bus = Parse(descriptionPath);
  if (bus == nullptr) return nullptr;
  bus->identity = identity;
  Bus* result = bus.get();
  // Threads of the earlier run may still hold its drives: it is kept.
  if (found != buses.end()) RetiredBuses().push_back(std::move(found->second));
  buses[descriptionPath] = std::move(bus);
  return result;
}

Bus* Bus::Find(const std::string& descriptionPath) {
  std::lock_guard<std::mutex> lock(g_busLock);
  auto found = Buses().find(descriptionPath);
  return found != Buses().end() ? found->second.get() : nullptr;
}

Drive* Bus::DriveNamed(const std::string& name) {
  for (auto& d : drives)
    if (d->section == name) return d.get();
  return nullptr;
}

}  // namespace qelemu

extern "C" {

__attribute__((visibility("default"))) void* QelEmuOpen(const char* descriptionPath) {
  return qelemu::Bus::Open(descriptionPath);
}

__attribute__((visibility("default"))) int QelEmuTargetCount(void* bus) {
  return static_cast<int>(static_cast<qelemu::Bus*>(bus)->drives.size());
}

__attribute__((visibility("default"))) int QelEmuDeviceType(void* bus, int target, int lun) {
  auto* b = static_cast<qelemu::Bus*>(bus);
  return (target >= 0 && static_cast<size_t>(target) < b->drives.size() && lun == 0) ? 5 : -1;
}

__attribute__((visibility("default"))) int QelEmuExecute(void* bus, int target, int lun, const uint8_t* cdb,
                                                         int cdbLength, int direction, uint8_t* data, uint32_t length,
                                                         uint32_t* transferred, uint8_t* sense, int senseLength) {
  auto* b = static_cast<qelemu::Bus*>(bus);
  if (target < 0 || static_cast<size_t>(target) >= b->drives.size() || lun != 0) return kQelEmuNoDevice;
  return b->drives[static_cast<size_t>(target)]->Execute(cdb, cdbLength, direction, data, length, transferred, sense,
                                                         senseLength);
}

__attribute__((visibility("default"))) int QelEmuHold(void* bus, int target, int hold) {
  auto* b = static_cast<qelemu::Bus*>(bus);
  if (target < 0 || static_cast<size_t>(target) >= b->drives.size()) return 0;
  return b->drives[static_cast<size_t>(target)]->Hold(hold != 0) ? 1 : 0;
}

__attribute__((visibility("default"))) int QelEmuNode(void* bus, int target, char* node, int size) {
  auto* b = static_cast<qelemu::Bus*>(bus);
  if (target < 0 || static_cast<size_t>(target) >= b->drives.size()) return 0;
  const std::string& name = b->drives[static_cast<size_t>(target)]->node;
  const int length = static_cast<int>(name.size());
  if (node != nullptr && length < size) std::memcpy(node, name.c_str(), name.size() + 1);
  return length;
}
}
