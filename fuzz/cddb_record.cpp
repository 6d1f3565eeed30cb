// Harness: what a CDDB server answers (query replies with their matches,
// read replies holding an xmcd record) and the local database files: the
// record read into an audio disc's CD-Text, the header of a local record and
// a search of the input as a database file.
#include <cstdint>
#include <string>

#include "core/log.h"
#include "core/toc.h"
#include "fuzz_support.h"
#include "image/cddb.h"

namespace {

class QuietLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override { delete event; }
};

// An audio disc of four tracks for the record's titles.
CCdxTOC AudioDisc() {
  CCdxTOC toc;
  CCdxSession session;
  for (DWORD i = 0; i < 4; ++i) {
    CCdxTrack track;
    track.m_start = i * 20000;
    track.m_length = 20000;
    track.m_indexes.Add(i == 0 ? 150 : 0);
    track.m_indexes.Add(20000);
    session.m_tracks.Add(track);
  }
  toc.m_sessions.Add(session);
  return toc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = qelfuzz::WriteInput("qelcddb.dat", data, size);
  qelfuzz::Refusable([&] {
    CArray<CCdxCDDBEntry> entries;
    CCdxCDDB::ParseQueryReply(CString(text.c_str()), entries);
    CCdxTOC toc = AudioDisc();
    CCdxCDDB::ParseRecord(toc, CString(text.c_str()));
    for (BOOL databaseFile : {FALSE, TRUE}) {
      CCdxCDDBEntry entry;
      CCdxCDDB::ParseRecordHeader(text.data(), text.size(), databaseFile, 8, entry);
    }
    QuietLog log;
    CCdxCDDBLocal local("", &log);
    CCdxCDDBEntry key;
    key.m_category = "rock";
    key.m_discId = "2a0b3c04";
    CArray<CCdxCDDBEntry> found;
    CString record;
    local.SearchFile(path.c_str(), key, &found, record, nullptr);
    local.SearchFile(path.c_str(), key, nullptr, record, "rock");
  });
  return 0;
}
