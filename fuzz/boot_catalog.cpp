// Harness: the El Torito boot description a source hands the image
// builder: boot objects read from an archive as they are stored (a kind
// byte, then the object: 0 the validation entry, 1 a boot entry, 2 a
// section header whose entries follow), served to the catalogue reader in
// the order of the source contract (validation, default entry, sections
// with their entries); the catalogue read is then written as its blocks
// and the boot record. The catalogue's bytes hold every entry written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <vector>

#include "fuzz_support.h"
#include "image/eltorito.h"
#include "image/image_data.h"
#include "mfc/afx.h"

namespace {

struct Section {
  CCdpBootSection header;
  std::deque<CCdpBootEntry> entries;
};

struct Stored {
  bool validationRead = false;
  CCdpBootValidation validation;
  bool defaultRead = false;
  CCdpBootEntry defaultEntry;
  std::deque<Section> sections;
};

void CopyEntry(const CCdpBootEntry& from, CCdpObject* to) {
  auto* entry = dynamic_cast<CCdpBootEntry*>(to);
  if (entry == nullptr) std::abort();
  entry->m_sourceValue = from.m_sourceValue;
  entry->m_size = from.m_size;
  entry->m_bootIndicator = from.m_bootIndicator;
  entry->m_mediaType = from.m_mediaType;
  entry->m_loadSegment = from.m_loadSegment;
  entry->m_systemType = from.m_systemType;
  entry->m_selectionType = from.m_selectionType;
  entry->m_sectorCount = from.m_sectorCount;
  std::memcpy(entry->m_selection, from.m_selection, sizeof entry->m_selection);
  entry->m_selectionLength = from.m_selectionLength;
  entry->m_value = from.m_value;
}

// A source that serves the stored objects.
class BootSource : public CCdpFileSysInterface {
 public:
  explicit BootSource(const Stored& stored) : s_(stored) {}
  void* FindFirst(DWORD parent, CCdpObject* entry) override {
    if (parent == 0) {
      if (!s_.validationRead) return CDP_INVALID_HANDLE;
      auto* validation = dynamic_cast<CCdpBootValidation*>(entry);
      if (validation == nullptr) std::abort();
      validation->m_platformId = s_.validation.m_platformId;
      std::memcpy(validation->m_idString, s_.validation.m_idString, sizeof validation->m_idString);
      cursors_.push_back({-1, 0});
      return &cursors_.back();
    }
    if (parent > s_.sections.size() || s_.sections[parent - 1].entries.empty()) return CDP_INVALID_HANDLE;
    CopyEntry(s_.sections[parent - 1].entries[0], entry);
    cursors_.push_back({static_cast<int>(parent - 1), 1});
    return &cursors_.back();
  }
  int FindNext(void* find, CCdpObject* entry) override {
    auto* cursor = static_cast<Cursor*>(find);
    if (cursor->section >= 0) {
      const std::deque<CCdpBootEntry>& entries = s_.sections[static_cast<size_t>(cursor->section)].entries;
      if (cursor->next >= entries.size()) return 0;
      CopyEntry(entries[cursor->next++], entry);
      return 1;
    }
    if (cursor->next == 0) {
      ++cursor->next;
      if (!s_.defaultRead) return 0;
      CopyEntry(s_.defaultEntry, entry);
      return 1;
    }
    const size_t section = cursor->next++ - 1;
    if (section >= s_.sections.size()) return 0;
    auto* header = dynamic_cast<CCdpBootSection*>(entry);
    if (header == nullptr) std::abort();
    header->m_platformId = s_.sections[section].header.m_platformId;
    std::memcpy(header->m_idString, s_.sections[section].header.m_idString, sizeof header->m_idString);
    return static_cast<int>(section + 1);
  }
  int FindClose(void*) override { return 1; }

 private:
  struct Cursor {
    int section;
    size_t next;
  };
  const Stored& s_;
  std::list<Cursor> cursors_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  Stored stored;
  // What the archive holds up to its end or its first unreadable object.
  qelfuzz::Refusable([&] {
    CMemFile file(bytes.empty() ? nullptr : bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive in(&file, CArchive::load);
    while (stored.sections.size() < 64) {
      BYTE kind = 0;
      in >> kind;
      if (kind == 0) {
        stored.validation.Serialize(in);
        stored.validationRead = true;
      } else if (kind == 1) {
        if (!stored.sections.empty()) {
          stored.sections.back().entries.emplace_back();
          stored.sections.back().entries.back().Serialize(in);
        } else if (!stored.defaultRead) {
          stored.defaultEntry.Serialize(in);
          stored.defaultRead = true;
        } else {
          CCdpBootEntry further;  // read past, as no contract place is left for it
          further.Serialize(in);
        }
      } else {
        stored.sections.emplace_back();
        stored.sections.back().header.Serialize(in);
      }
    }
  });
  BootSource source(stored);
  SCdpBootCatalog catalog;
  const int result = CdpReadBootCatalog(&source, catalog);
  if (result != 0 && catalog.present) std::abort();
  const std::vector<BYTE> blocks = CdpBootCatalogBytes(catalog);
  if (blocks.size() != size_t{catalog.Blocks()} * 2048 || catalog.Bytes() > blocks.size()) std::abort();
  std::vector<BYTE> record(2048);
  CdpBootRecordDescriptor(record.data(), 0x1234);
  return 0;
}
