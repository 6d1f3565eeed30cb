// Harness: the entries of a Video CD source: a tree of folders and files
// (the control files, segment items, MPEG sequences and audio tracks by
// their places and names) laid out as a Video CD through the image
// recorder, its sequence files mounted as tracks; each file of a layout
// that succeeded is then read as the image is streamed (segment items and
// sequences in Form 2 sectors with their subheaders). The input is a run
// of entries: a byte of kind (bit 0 set for a file, clear for a folder),
// the number of the parent folder (0 the root, then the folders in
// the order given), a name (its length byte, then the name) and for a file
// its contents (a two-byte big-endian length, then the bytes).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/startup.h"
#include "core/toc.h"
#include "devices/device_mgr.h"
#include "fuzz_support.h"
#include "image/image_data.h"
#include "image/node_tree.h"
#include "image/vcd_source.h"

namespace {

class QuietLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override { delete event; }
};

struct Recorder {
  QuietLog log;
  std::unique_ptr<CCdxDeviceMgr> manager;
  Recorder() {
    setenv("QEL_OBJECT_NAMESPACE", ("qelfuzz" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath(QEL_DEVICE_DATABASE);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
    if (!ok) std::abort();
  }
};

// Reads every file of the laid-out tree through the source.
void ReadFiles(CCdpVcdFileSysInterface& source, CCdpFileSysNode* folder) {
  for (CCdpFileSysNode* node = folder->FirstChild(); node != nullptr; node = node->NextSibling()) {
    if (node->IsDir()) {
      ReadFiles(source, node);
      continue;
    }
    void* open = source.Open(node->GetSourceValue(), CCdpObject::eFileData);
    if (open == INVALID_HANDLE_VALUE) continue;
    std::vector<BYTE> sector(2332);
    for (int i = 0; i < 64; ++i) {
      DWORD delivered = 0;
      if (!source.Read(open, sector.data(), static_cast<DWORD>(sector.size()), delivered) || delivered == 0) break;
      if (delivered > sector.size()) std::abort();
    }
    source.Close(open);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Recorder recorder;
  CCdpFileSysNode root(nullptr, "", "", nullptr, -1, 0);
  std::vector<CCdpFileSysNode*> folders{&root};
  std::vector<std::string> written;
  size_t at = 0;
  while (at + 3 <= size && folders.size() + written.size() < 64) {
    const uint8_t kind = data[at];
    CCdpFileSysNode* parent = folders[data[at + 1] % folders.size()];
    const size_t nameLength = std::min<size_t>(data[at + 2], size - at - 3);
    const std::string name(reinterpret_cast<const char*>(data + at + 3), nameLength);
    at += 3 + nameLength;
    if ((kind & 1) == 0) {
      auto* folder = new CCdpFileSysNode(nullptr, name.c_str(), name.c_str(), nullptr, -1, 0);
      folder->Add(parent, FALSE);
      folders.push_back(folder);
      continue;
    }
    size_t length = 0;
    if (at + 2 <= size) {
      length = std::min<size_t>(size_t{data[at]} << 8 | data[at + 1], size - at - 2);
      at += 2;
    }
    const std::string path = qelfuzz::WriteInput(("entry" + std::to_string(written.size())).c_str(), data + at, length);
    at += length;
    written.push_back(path);
    auto* file = new CCdpFileSysNode(path.c_str(), name.c_str(), name.c_str(), nullptr, -1, length);
    file->Add(parent, FALSE);
  }
  CCdxTOC toc;
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660;
  settings.m_capacity = 0xFFFFFFF0u;
  int result = -1;
  qelfuzz::Refusable([&] {
    CCdpVcdFileSysInterface source(result, toc, recorder.manager.get(), &recorder.log, &root, &settings);
    if (result == 1) ReadFiles(source, &root);
  });
  return 0;
}
