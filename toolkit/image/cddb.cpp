/*
 * Looks up a disc by its eight-digit disc ID, first in databases on disk and then on a server over
 * HTTP, and puts the titles and performers it finds into the disc's table of contents. A query
 * gives candidate entries of category, disc ID, artist and title; decoding one of them fetches its
 * record and parses it into the disc and track texts. The site list is fetched by the first
 * request, and the protocol level starts at 4 and is lowered when a server refuses it; later calls
 * on the same object share both. With updating on, a record read from the server is appended to
 * the database file, where later lookups find it by its #FILENAME key.
 */
#include "image/cddb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/utilities.h"
#include "core/value_helpers.h"
#include "net/inet.h"

namespace {

// Starts each record in the database file and in the files of the folder tree. SearchFile takes a
// record to run from one tag to the next or to the end of the text.
constexpr const char* kFileNameTag = "#FILENAME";
constexpr UINT kReadChunk = 1024;  // ReadString reads 1,023 bytes at a time

// Characters that may go into a request unescaped.
CString UrlText(const CString& text) {
  // Other bytes become a percent sign and two hex digits, so "a b" gives "a%20b".
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    // A negative char would be undefined input for isalnum and would print as more than two hex
    // digits.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof(buf), "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A category names one folder of the xmcd tree: no separators, no "..".
bool SafeCategory(const CString& category) {
  // An empty name or a single dot would lead back to the root folder itself, so both are refused
  // along with the parent folder.
  if (category.IsEmpty() || category == "." || category == "..") return false;
  return category.Find('/') < 0 && category.Find('\\') < 0;
}

// A character that is no hex digit counts as 0, so a malformed name gives some number instead of
// an error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Reads two characters without a length check, so the caller must have made sure of them. "3f"
// gives 3 * 16 + 15 = 63.
int HexByte(const char* two) { return HexValue(two[0]) * 16 + HexValue(two[1]); }

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const CString& path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const CString& path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Gives the names of the subfolders, or of everything that is not a folder, depending on the flag.
// A folder that cannot be read gives an empty list. An entry whose type cannot be read counts as
// not a folder, so a caller that wants regular files still has to check.
std::vector<CString> ListFolder(const CString& folder, bool folders) {
  std::vector<CString> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it((LPCSTR)folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    const bool isFolder = it->is_directory(typeError);
    if (isFolder == folders) names.push_back(it->path().filename().string().c_str());
  }
  // The directory's own order is arbitrary; sorting makes the order of the entries found, and
  // which match comes first, repeatable.
  std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
  return names;
}

// The flag tells a file that could not be opened from one that failed while being read, because
// SearchFile stays silent about a database file that does not exist yet.
bool ReadWholeFile(const CString& path, std::string& text, bool& opened) {
  std::ifstream in((LPCSTR)path, std::ios::binary);
  opened = static_cast<bool>(in);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Trims blanks (and tabs) at both ends.
CString Blankless(CString text) {
  text.Trim(" \t");
  return text;
}

// The value of a key that may continue over several lines of a record:
// the values of all its lines joined, from `at` on.
std::string JoinedValue(const std::string& text, const std::string& key, size_t at = 0) {
  // With the key DTITLE, the lines "DTITLE=Ab" and "DTITLE=cd" give "Abcd": nothing is put between
  // the pieces.
  std::string value;
  // The equals sign belongs to the comparison, so that a key does not match a longer one that
  // begins with it, as TTITLE1 would match TTITLE10.
  const std::string head = key + "=";
  for (size_t line = at; line < text.size();) {
    size_t end = text.find_first_of("\r\n", line);
    if (end == std::string::npos) end = text.size();
    if (text.compare(line, head.size(), head) == 0) value += text.substr(line + head.size(), end - line - head.size());
    const size_t next = text.find('\n', end);
    line = next == std::string::npos ? text.size() : next + 1;
  }
  return value;
}

// A disc title "performer / title": split at the first " / ", else at the
// first "/"; without a slash the whole text is both performer and title.
// A title quoted after its blanks loses its quotes.
void SplitDiscTitle(const std::string& value, CString& performer, CString& title) {
  // The slash between blanks is tried first so that a slash inside a name survives: "AC/DC / Live"
  // splits into "AC/DC" and "Live".
  size_t slash = value.find(" / ");
  // The search found the blank in front, so this steps on to the slash itself.
  if (slash != std::string::npos) ++slash;
  else slash = value.find('/');
  if (slash == std::string::npos) {
    performer = title = Blankless(value.c_str());
    return;
  }
  performer = Blankless(value.substr(0, slash).c_str());
  std::string rest = value.substr(slash + 1);
  size_t skip = 0;
  while (skip < rest.size() && (rest[skip] == ' ' || rest[skip] == '\t')) ++skip;
  // A quote counts only after at least one blank. For "A / 'B'" the rest is " 'B'", skip goes from
  // 1 to 2, the closing quote is removed and "B" remains. The size check keeps a lone opening
  // quote from being taken for the closing one too.
  if (skip > 0 && skip < rest.size() && rest[skip] == '\'') {
    ++skip;
    if (rest.back() == '\'' && rest.size() > skip) rest.pop_back();
  }
  title = Blankless(rest.substr(std::min(skip, rest.size())).c_str());
}

}  // namespace

// ---- settings and records -------------------------------------------------------

CCdxCDDBInfo::CCdxCDDBInfo() : m_remote(0), m_local(0), m_update(0) {}
CCdxCDDBInfo::CCdxCDDBInfo(const CCdxCDDBInfo& other) = default;
CCdxCDDBInfo& CCdxCDDBInfo::operator=(const CCdxCDDBInfo& other) = default;
CCdxCDDBInfo::~CCdxCDDBInfo() = default;

CCdxCDDBEntry::~CCdxCDDBEntry() = default;

// Category and disc ID together address a record; an entry without title or artist is still
// usable.
BOOL CCdxCDDBEntry::IsEmpty() const { return m_category.IsEmpty() || m_discId.IsEmpty(); }

void CCdxCDDBEntry::Empty() {
  m_category.Empty();
  m_discId.Empty();
  m_title.Empty();
  m_artist.Empty();
}

CCdxCDDBSite::~CCdxCDDBSite() = default;

// ---- local databases ------------------------------------------------------------

CString CCdxCDDBLocal::DatabasePath() {
  // Prefers the folder of the library when it can be written, else a folder in the user's data
  // directory, which is created here if needed.
  CString name;
  if (!CdxLoadString(name, kCdxStrCddbDatabase) || name.IsEmpty()) name = "qelcddb.dat";
  CString library;
  CdxGetLibraryPathName(library);
  const int slash = library.ReverseFind('/');
  if (slash >= 0) {
    const CString folder = library.Left(slash + 1);
    if (access(folder, W_OK) == 0) return folder + name;
  }
  CString data;
  // Only an absolute path is accepted, since a relative one would make the database depend on the
  // current directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') data = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) data = CString(home) + "/.local/share";
  else data = "/tmp";
  data += "/qel";
  std::error_code ec;
  // An error is not reported here. Without the folder, Append cannot open the file and answers
  // FALSE, and a lookup finds no database.
  std::filesystem::create_directories((LPCSTR)data, ec);
  return data + "/" + name;
}

// The given path may name a folder or a regular file. For anything else m_folder stays empty, and
// Search then answers FALSE.
CCdxCDDBLocal::CCdxCDDBLocal(LPCSTR folder, CCdxLog* log) : m_databaseKnown(0), m_folderIsFile(0), m_log(log) {
  CdxLoadString(m_source, kCdxMsgCddbSource);
  if (folder && *folder) {
    CString path = folder;
    if (IsFolder(path)) {
      // Search builds its paths by plain appending, so the folder must end in a slash.
      if (path.Right(1) != "/") path += "/";
      m_folder = path;
    } else if (IsFile(path)) {
      m_folder = path;
      m_folderIsFile = 1;
    }
  }
  m_databasePath = DatabasePath();
  m_databaseKnown = m_databasePath.IsEmpty() ? 0 : 1;
}

CCdxCDDBLocal::~CCdxCDDBLocal() = default;

// A null path selects the database file, otherwise one file of the folder tree is searched. With a
// null list the first matching record is copied whole into the record argument; with a list the
// matches are parsed and added to it, and the record is left alone.
BOOL CCdxCDDBLocal::SearchFile(LPCSTR path, const CCdxCDDBEntry& key, CArray<CCdxCDDBEntry>* entries, CString& record,
                               LPCSTR category) {
  const bool databaseFile = path == nullptr;
  const CString file = databaseFile ? m_databasePath : CString(path);
  if (file.IsEmpty()) return FALSE;
  std::string text;
  bool opened = false;
  if (!ReadWholeFile(file, text, opened)) {
    // A database that was never written is a normal state and gives no log entry, unlike an
    // unreadable or empty file.
    if (!opened && databaseFile) return FALSE;  // no database file yet
    if (m_log) m_log->EventQEL(m_source, 1, 3, kCdxMsgCddbUnusable, kCdxMsgCddbUnusable, -1L);
    return FALSE;
  }
  if (text.empty()) {
    if (m_log) m_log->EventQEL(m_source, 1, 3, kCdxMsgCddbUnusable, kCdxMsgCddbUnusable, -1L);
    return FALSE;
  }
  CString keyText;
  // The database file mixes categories, so reading one record needs the category in the key, as in
  // "#FILENAME=1234abcd rock/". A query leaves it out because the category is what it wants to
  // learn, and in the folder tree the folder already gives it.
  if (databaseFile && entries == nullptr)
    keyText.Format("#FILENAME=%s %s/", (LPCSTR)key.m_discId, (LPCSTR)key.m_category);
  else keyText.Format("#FILENAME=%s", (LPCSTR)key.m_discId);
  const std::string needle = (LPCSTR)keyText;
  BOOL found = FALSE;
  size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    // The search starts behind the key, else it would find the record's own tag again.
    size_t end = text.find(kFileNameTag, at + needle.size());
    if (end == std::string::npos) end = text.size();
    if (entries == nullptr) {
      record = text.substr(at, end - at).c_str();
      return TRUE;
    }
    CCdxCDDBEntry entry;
    // The needle's length tells the parser where the disc ID ends and, in the database file, where
    // the category begins.
    if (CCdxCDDB::ParseRecordHeader(text.data() + at, end - at, databaseFile, needle.size(), entry)) {
      if (!databaseFile) entry.m_category = category ? category : "";
      entry.m_discId = key.m_discId;
      entries->Add(entry);
      found = TRUE;
    }
    // A file of the folder tree belongs to one category, so its first match is enough; the
    // database file may hold the same disc ID under several.
    if (!databaseFile) break;
    at = end;
  }
  return found;
}

// File names in a category folder give a range for the first byte of the disc ID: the first two
// characters are the low bound, the last two the high one. "20to2f" covers 32 to 47, so it is
// searched for "2a0b1c0d", whose first byte is 42.
BOOL CCdxCDDBLocal::Search(const CCdxCDDBEntry& key, CArray<CCdxCDDBEntry>* entries, CString& record) {
  if (m_folder.IsEmpty() || m_folderIsFile || key.m_discId.GetLength() < 2) return FALSE;
  const int keyByte = HexByte(key.m_discId);
  std::vector<CString> categories;
  // A query goes through every category folder. A read opens only the entry's own, and since that
  // name becomes part of a path, it is checked first.
  if (entries != nullptr) {
    categories = ListFolder(m_folder, true);
  } else {
    if (!SafeCategory(key.m_category)) return FALSE;
    categories.push_back(key.m_category);
  }
  BOOL found = FALSE;
  for (const CString& category : categories) {
    const CString folder = m_folder + category + "/";
    for (const CString& name : ListFolder(folder, false)) {
      // Two bounds of two characters each need at least four.
      if (name.GetLength() <= 3) continue;
      const int low = HexByte(name);
      const int high = HexByte((LPCSTR)name + name.GetLength() - 2);
      if (keyByte < low || keyByte > high) continue;
      const CString path = folder + name;
      // The listing holds everything that is not a folder, so a dangling link or a device can turn
      // up here.
      if (!IsFile(path)) {
        if (m_log) m_log->EventQEL(m_source, 1, 3, kCdxMsgCddbUnusable, kCdxMsgCddbUnusable, -1L);
        continue;
      }
      // The key carries no category because the files of the tree are searched by disc ID alone;
      // the folder's name is passed separately.
      CCdxCDDBEntry folderKey;
      folderKey.m_discId = key.m_discId;
      if (SearchFile(path, folderKey, entries, record, category)) {
        found = TRUE;
        if (entries == nullptr) return TRUE;
        break;  // a query takes the first match of each category
      }
    }
  }
  return found;
}

// Stores a server reply under a key that SearchFile can find again. The status line is dropped:
// the body starts at "xmcd", and a reply without that word is refused, as is one that is empty or
// longer than 32,768 bytes.
BOOL CCdxCDDBLocal::Append(const CCdxCDDBEntry& entry, const CString& reply) {
  if (reply.GetLength() < 1 || reply.GetLength() > 32768) return FALSE;
  const int xmcd = reply.Find("xmcd");
  if (xmcd < 0 || m_databasePath.IsEmpty()) return FALSE;
  FILE* f = std::fopen(m_databasePath, "ab");
  if (f == nullptr) return FALSE;
  CString head;
  // No line break follows the slash, so key and "xmcd" share one line, as in "#FILENAME=1234abcd
  // rock/xmcd". Both parsers skip that first line.
  head.Format("#FILENAME=%s %s/", (LPCSTR)entry.m_discId, (LPCSTR)entry.m_category);
  const CString body = reply.Mid(xmcd);
  bool ok = std::fwrite((LPCSTR)head, 1, head.GetLength(), f) == static_cast<size_t>(head.GetLength());
  ok = ok && std::fwrite((LPCSTR)body, 1, body.GetLength(), f) == static_cast<size_t>(body.GetLength());
  // The file is closed even after a failed write, and buffered data may fail only at this point,
  // so the result counts.
  ok = (std::fclose(f) == 0) && ok;
  return ok ? TRUE : FALSE;
}

// ---- parsing --------------------------------------------------------------------

BOOL CCdxCDDB::ParseRecordHeader(const char* record, size_t length, BOOL databaseFile, size_t keyLength,
                                 CCdxCDDBEntry& entry) {
  const std::string text(record, length);
  if (databaseFile) {
    // Behind the key "#FILENAME=1234abcd" the line goes on with " rock/"; the text up to the
    // slash, without its leading blanks, is the category.
    const size_t slash = text.find('/', keyLength);
    if (slash == std::string::npos) return FALSE;
    std::string category = text.substr(keyLength, slash - keyLength);
    while (!category.empty() && category.front() == ' ') category.erase(0, 1);
    entry.m_category = category.c_str();
  }
  // The record's lines begin after the key's line.
  const size_t firstLine = text.find('\n');
  if (firstLine == std::string::npos) return FALSE;
  const std::string value = JoinedValue(text, "DTITLE", firstLine + 1);
  // A record without a disc title is not offered as a candidate.
  if (value.empty()) return FALSE;
  SplitDiscTitle(value, entry.m_artist, entry.m_title);
  return TRUE;
}

// Answers 1 when the reply was understood, even with no entries, 2 when the server refused the
// protocol level, and 0 for any other reply.
int CCdxCDDB::ParseQueryReply(const CString& reply, CArray<CCdxCDDBEntry>& entries) {
  entries.RemoveAll();
  const std::string text = (LPCSTR)reply;
  size_t begin;
  if (text.rfind("200", 0) == 0) {
    // A 200 reply carries its single match on the status line, right behind the code; 210 and 211
    // list their matches from the next line on.
    begin = text.find(' ');
  } else if (text.rfind("210", 0) == 0 || text.rfind("211", 0) == 0) {
    begin = text.find('\n');
  } else {
    if (text.rfind("501", 0) == 0 && text.find("protocol level") != std::string::npos) return 2;
    return 0;
  }
  if (begin == std::string::npos) return 1;
  ++begin;
  // The slots are used from 1: category, disc ID, artist and title. "rock 1234abcd Foo / Bar"
  // fills them with "rock", "1234abcd", "Foo" and "Bar".
  std::string fields[5];
  int field = 1;
  bool separatorRun = false, quoted = false, lineStart = true;
  auto append = [&] {
    if (!fields[1].empty()) {
      CCdxCDDBEntry e;
      e.m_category = fields[1].c_str();
      e.m_discId = fields[2].c_str();
      e.m_artist = Blankless(fields[3].c_str());
      e.m_title = Blankless(fields[4].c_str());
      entries.Add(e);
    }
    // The state is reset even when nothing was added, so an empty line cannot affect the next one.
    for (auto& f : fields) f.clear();
    field = 1;
    separatorRun = false;
    quoted = false;
  };
  for (size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    // A leading dot ends the list. The fields are cleared so that the final append adds nothing.
    if (lineStart && c == '.') {
      for (auto& f : fields) f.clear();
      break;
    }
    lineStart = false;
    if (c == '\r') continue;
    if (c == '\n') {
      append();
      lineStart = true;
      continue;
    }
    // Blanks separate only the first two fields; from the artist on they are part of the text, and
    // only a slash separates.
    if ((c == ' ' && field < 3) || c == '/') {
      // A run of separators moves on by one field only, so doubled blanks leave no empty field.
      if (!separatorRun && field < 5) ++field;
      separatorRun = true;
      if (c == '/') {
        // The blanks around the slash separate; they belong to neither side.
        while (!fields[3].empty() && field == 4 && fields[3].back() == ' ') fields[3].pop_back();
        while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      }
      continue;
    }
    const char previous = i > begin ? text[i - 1] : ' ';
    if (c == '\'') {
      // An opening quote counts only after a blank and a closing one only at the end of the line,
      // so the apostrophe in "Don't" stays in the text.
      if (!quoted && previous == ' ') {
        quoted = true;
        separatorRun = false;
        continue;
      }
      if (quoted && (i + 1 >= text.size() || text[i + 1] == '\n' || text[i + 1] == '\r')) {
        quoted = false;
        continue;
      }
    }
    separatorRun = false;
    // The counter can reach 5, one past the last slot, so this check also guards the array.
    if (field <= 4) fields[field] += c;
  }
  // The last line may lack a line break; if it had one, the fields are empty and nothing is added.
  append();
  return 1;
}

// Answers like ParseQueryReply: 1 when done, 2 for a refused protocol level, 0 for failure. Texts
// go to the first session only, and those already stored stay there when a later line makes it
// fail.
int CCdxCDDB::ParseRecord(CCdxTOC& toc, const CString& record) {
  const std::string text = (LPCSTR)record;
  if (text.rfind("501", 0) == 0 && text.find("protocol level") != std::string::npos) return 2;
  if (text.size() >= 3 && text[2] == '5') return 0;
  if (toc.SessionTot() == 0) return 0;
  CCdxSession& session = toc.SessionGet(0);
  // Past the first line and the comment lines after it.
  size_t at = text.find('\n');
  if (at == std::string::npos) return 1;
  ++at;
  while (at < text.size() && text[at] == '#') {
    const size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::string discTitle;  // DTITLE continues over several lines
  // Tracks whose CD-Text record this record made: the title of a track of a
  // disc of various artists is "artist / title", split once it is whole
  // (a title may continue over several TTITLE lines).
  std::set<DWORD> made;
  auto splitArtists = [&]() {
    for (const DWORD n : made) {
      CCdxTextTrack& entry = session.TrackGet(n).m_cdText[0];
      // A copy is needed, since both texts are cut from it and one of them replaces the title.
      // "Foo / Bar" gives performer "Foo" and title "Bar"; the 3 skips the separator.
      const std::string title = (LPCSTR)entry.m_texts[CCdxTextTrack::kTitle];
      const size_t slash = title.find(" / ");
      if (slash == std::string::npos) continue;
      entry.m_texts[CCdxTextTrack::kPerformer] = Blankless(title.substr(0, slash).c_str());
      entry.m_texts[CCdxTextTrack::kTitle] = Blankless(title.substr(slash + 3).c_str());
    }
  };
  while (at < text.size()) {
    // A line that begins with a dot ends the record.
    if (text[at] == '.') break;
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = text.find('\n', end);
    at = at == std::string::npos ? text.size() : at + 1;
    const size_t equal = line.find('=');
    if (equal == std::string::npos) continue;
    const std::string key = line.substr(0, equal);
    const std::string value = line.substr(equal + 1);
    if (key == "DTITLE") {
      if (toc.m_albums.GetSize() == 0) toc.m_albums.Add(CCdxTextAlbum());
      CCdxTextAlbum& album = toc.m_albums[0];
      // The whole title so far is split again on each line, because the separator may be cut by a
      // line end: "Foo /" gives an empty title at first, and with " Bar" added it gives "Bar".
      discTitle += value;
      SplitDiscTitle(discTitle, album.m_texts[CCdxTextAlbum::kPerformer], album.m_texts[CCdxTextAlbum::kTitle]);
    } else if (key.rfind("TTITLE", 0) == 0 && key.size() > 6 &&
               key.find_first_not_of("0123456789", 6) == std::string::npos) {
      // The number counts from 0, so TTITLE0 is the session's first track.
      const unsigned long n = std::strtoul(key.c_str() + 6, nullptr, 10);
      // More than three digits or a number beyond the last track means that the record does not
      // fit this disc. The tracks read so far are still split before leaving.
      if (key.size() > 9 || n >= session.TrackTot()) {
        splitArtists();
        return 0;
      }
      // Track entries take their performer from the album, so track titles with no album in place
      // end the parsing.
      if (toc.m_albums.GetSize() == 0) break;
      CCdxTrack& track = session.TrackGet(static_cast<DWORD>(n));
      if (track.m_cdText.GetSize() > 0) {
        track.m_cdText[0].m_texts[CCdxTextTrack::kTitle] += value.c_str();
      } else {
        CCdxTextTrack entry;
        entry.m_texts[CCdxTextTrack::kTitle] = value.c_str();
        // The disc's performer is the default; splitArtists replaces it when the title names its
        // own artist.
        entry.m_texts[CCdxTextTrack::kPerformer] = toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer];
        track.m_cdText.Add(entry);
        made.insert(static_cast<DWORD>(n));
      }
    }
  }
  splitArtists();
  return 1;
}

// ---- the client -----------------------------------------------------------------

CCdxCDDB::CCdxCDDB(const CCdxCDDBInfo& info, CCdxLog* log)
    : m_log(log),
      m_level(4),
      m_update(info.m_update),
      m_remote(info.m_remote),
      m_local(info.m_local),
      m_localFolder(info.m_localFolder),
      m_unused(info.m_unused),
      m_server(info.m_server),
      m_proxy(info.m_proxy),
      m_proxyUser(info.m_proxyUser),
      m_proxyPassword(info.m_proxyPassword) {
  CdxLoadString(m_source, kCdxMsgCddbSource);
}

CCdxCDDB::~CCdxCDDB() = default;

void CCdxCDDB::Log(DWORD type, UINT message) {
  if (m_log) m_log->EventQEL(m_source, type, 3, message, message, -1L);
}

CString CCdxCDDB::HelloValue() {
  // The zeroed buffer and the length of one less keep the name terminated even when it is cut.
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  // Only the host is escaped; the plus signs must stay as they are, for they separate user, host,
  // program and version.
  return "QEL+" + UrlText(host) + "+QEL+3.0";
}

// The lookups need a first session of type 0 with at least one track. The disc ID is padded to
// eight digits because records are found by comparing text and Search reads its first two digits:
// 0xa0b becomes "00000a0b".
BOOL CCdxCDDB::Preconditions(CCdxTOC& toc, CString& discId) const {
  if (toc.SessionTot() == 0) return FALSE;
  const CCdxSession& first = toc.SessionGet(0);
  if (first.m_type != 0 || first.TrackTot() == 0) return FALSE;
  discId.Format("%08x", toc.m_medium.GetCDDB());
  return TRUE;
}

// The database file is asked when updating is on, and the folder tree only if that found nothing.
// A forced lookup asks both whatever the settings are.
BOOL CCdxCDDB::LocalLookup(const CCdxCDDBEntry& key, CArray<CCdxCDDBEntry>* entries, CString& record, BOOL force) {
  CCdxCDDBLocal local(m_localFolder, m_log);
  BOOL found = FALSE;
  if (m_update || force) found = local.SearchFile(nullptr, key, entries, record, nullptr);
  if (!found && (m_local || force) && !local.GetFolder().IsEmpty()) found = local.Search(key, entries, record);
  return found;
}

// Puts the configured server first in the list, then adds the sites it names. A server that
// answers without a list still counts as success, and the configured one is then used alone.
BOOL CCdxCDDB::FetchSites() {
  m_sites.RemoveAll();
  m_level = 4;
  CString address = m_server;
  // AfxParseURL needs a scheme, so an address without one gets it here.
  if (address.Left(7).CompareNoCase("http://") != 0) address = "http://" + address;
  DWORD service = 0;
  CString host, object;
  INTERNET_PORT port = 0;
  if (!AfxParseURL(address, service, host, object, port) || service != AFX_INET_SERVICE_HTTP) {
    Log(0, kCdxMsgCddbUnusable);
    return FALSE;
  }
  CCdxCDDBSite first;
  first.m_host = host;
  first.m_port = port;
  const int colon = object.Find(':');
  first.m_path = colon >= 0 ? object.Left(colon) : object;
  m_sites.Add(first);

  BOOL ok = FALSE;
  try {
    CInternetSession session("QEL Internet Application");
    // The server's web host answers first.
    CString web;
    const int slash = host.ReverseFind('/');
    if (slash >= 0) web = host.Left(slash);
    web += "www";
    const int dot = host.Find('.');
    if (dot >= 0) web += host.Mid(dot);
    {
      std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(web, port));
      std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, first.m_path));
      // The thrown 0 ends in the empty catch below, which leaves the result FALSE and leads to the
      // log entry.
      if (!file || !file->AddRequestHeaders("Accept: text/*\r\n")) throw 0;
      file->SendRequest();
    }
    // Asks again with a lower protocol level as long as the server objects to it, down to level 1.
    for (;;) {
      CString path;
      path.Format("~cddb/cddb.cgi?cmd=sites&hello=%s&proto=%u", (LPCSTR)HelloValue(), m_level);
      std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(host, port));
      std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, path));
      if (!file || !file->AddRequestHeaders("Accept: text/*\r\n")) throw 0;
      file->SendRequest();
      DWORD status = 0;
      if (!file->QueryInfoStatusCode(status) || status == HTTP_STATUS_DENIED) throw 0;
      std::vector<std::string> lines;
      std::string reply;
      char buffer[kReadChunk];
      while (file->ReadString(buffer, kReadChunk - 1)) reply += buffer;
      if (reply.rfind("210", 0) == 0) {
        size_t at = reply.find('\n');
        while (at != std::string::npos && at + 1 < reply.size()) {
          const size_t end = reply.find('\n', at + 1);
          std::string line = reply.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line == ".") break;
          lines.push_back(line);
          at = end;
        }
        // Gives word n of a line, counted from 0, or an empty text when there are fewer: word 1 of
        // "a b c" is "b".
        auto field = [](const std::string& line, int n) {
          size_t at = 0;
          std::string out;
          for (int i = 0; i <= n; ++i) {
            at = line.find_first_not_of(" \t", at);
            if (at == std::string::npos) return std::string();
            const size_t end = line.find_first_of(" \t", at);
            out = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? line.size() : end;
          }
          return out;
        };
        // Two lines describe one site: the host is the first word of the first line, port and path
        // are the third and fourth words of the second.
        for (size_t i = 0; i < lines.size(); i += 2) {
          CCdxCDDBSite site;
          site.m_host = field(lines[i], 0).c_str();
          if (i + 1 < lines.size()) {
            site.m_port = static_cast<DWORD>(std::strtoul(field(lines[i + 1], 2).c_str(), nullptr, 10));
            site.m_path = field(lines[i + 1], 3).c_str();
          }
          if (site.IsUsable()) m_sites.Add(site);
        }
        ok = TRUE;
        break;
      }
      if (reply.rfind("500", 0) == 0 && reply.find("proto") != std::string::npos && m_level >= 2) {
        --m_level;
        continue;
      }
      ok = TRUE;
      break;
    }
  } catch (CInternetException* e) {
    e->Delete();
  } catch (int) {
  }
  if (!ok) Log(0, kCdxMsgCddbUnusable);
  return ok;
}

// Tries the sites in list order until one answers. On failure the reply is emptied, so the caller
// sees no partial text.
BOOL CCdxCDDB::Request(const CString& command, CString& reply, BOOL force) {
  reply.Empty();
  if (!(m_remote || force) || m_server.IsEmpty()) return FALSE;
  if (m_sites.GetSize() == 0 && !FetchSites()) return FALSE;
  // A proxy is used only when its address, user and password are all set; otherwise the system's
  // own configuration applies.
  const bool proxied = !m_proxy.IsEmpty() && !m_proxyUser.IsEmpty() && !m_proxyPassword.IsEmpty();
  CString proxyHost;
  INTERNET_PORT proxyPort = 0;
  if (proxied) {
    const int last = m_proxy.ReverseFind(':');
    proxyPort = static_cast<INTERNET_PORT>(last >= 0 ? std::strtoul((LPCSTR)m_proxy + last + 1, nullptr, 10) : 0);
    const int first = m_proxy.Find(':');
    proxyHost = first >= 0 ? m_proxy.Left(first) : m_proxy;
  }
  CString proxyName;
  if (proxied) proxyName.Format("%s:%u", (LPCSTR)proxyHost, static_cast<unsigned>(proxyPort));
  CInternetSession session("QEL CDDB Function", 1, proxied ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                           proxied ? (LPCSTR)proxyName : nullptr);
  bool failed = false, answered = false;
  for (INT_PTR i = 0; i < m_sites.GetSize() && !answered; ++i) {
    const CCdxCDDBSite& site = m_sites[i];
    try {
      std::unique_ptr<CHttpConnection> connection(
          session.GetHttpConnection(site.m_host, proxied ? proxyPort : static_cast<INTERNET_PORT>(site.m_port),
                                    proxied ? (LPCSTR)m_proxyUser : nullptr,
                                    proxied ? (LPCSTR)m_proxyPassword : nullptr));
      if (!connection) continue;
      CString path;
      path.Format("%s%s&hello=%s&proto=%u", (LPCSTR)site.m_path, (LPCSTR)command, (LPCSTR)HelloValue(), m_level);
      std::unique_ptr<CHttpFile> file(
          connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, path, nullptr, 1, nullptr, nullptr,
                                  INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_EXISTING_CONNECT));
      if (!file || !file->AddRequestHeaders("Accept: text/*\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW)) {
        failed = true;
        continue;
      }
      if (!file->SendRequest()) continue;
      DWORD status = 0;
      file->QueryInfoStatusCode(status);
      if (status == HTTP_STATUS_DENIED) {
        failed = true;
        continue;
      }
      char buffer[kReadChunk];
      while (file->ReadString(buffer, kReadChunk - 1)) reply += buffer;
      // An answer cancels the failures of the sites tried before it.
      failed = false;
      answered = true;
    } catch (CInternetException* e) {
      e->Delete();
      failed = true;
    }
  }
  if (failed || !answered) {
    Log(1, kCdxMsgCddbUnusable);
    reply.Empty();
    return FALSE;
  }
  return TRUE;
}

// Answers 1 when a local database or the server gave a result, 0 when there is none, and 2 when no
// protocol level is left to try. Local matches end the query without any network access.
int CCdxCDDB::Query(CCdxTOC& toc, CArray<CCdxCDDBEntry>& entries, BOOL force) {
  CString discId;
  if (!Preconditions(toc, discId)) return 0;
  // Forcing has an effect only when remote, local and update are all off; otherwise those settings
  // decide.
  force = force && !m_remote && !m_local && !m_update;
  Log(0, kCdxMsgCddbStart);
  CCdxCDDBEntry key;
  key.m_discId = discId;
  CString unused;
  if (LocalLookup(key, &entries, unused, force)) return 1;
  if (m_server.IsEmpty()) {
    Log(0, kCdxMsgCddbNotFound);
    return 0;
  }
  CDWordArray starts, lengths;
  toc.FlatLayout(starts, lengths);
  CString command;
  // The request lists disc ID, track count, the start of every track and the playing time in whole
  // seconds.
  command.Format("?cmd=cddb+query+%s+%u", (LPCSTR)discId, toc.TrackTot());
  DWORD total = 0;
  for (INT_PTR i = 0; i < starts.GetSize(); ++i) {
    command.AppendFormat("+%u", starts[i]);
    total += lengths[i];
  }
  DWORD h, m, s, f;
  CdxBlocksToHMSF(total, h, m, s, f);
  // The leftover blocks below a second are dropped: 1 hour, 2 minutes and 3 seconds give 3,723.
  command.AppendFormat("+%u", h * 3600 + m * 60 + s);
  // A refused level is lowered and the same command sent again. The level is a member, so later
  // calls start from the lowered one, and at level 1 the loop is not entered at all.
  while (m_level > 1) {
    CString reply;
    if (!Request(command, reply, force)) {
      Log(0, kCdxMsgCddbNotFound);
      return 0;
    }
    CArray<CCdxCDDBEntry> found;
    const int result = ParseQueryReply(reply, found);
    if (result == 2) {
      --m_level;
      continue;
    }
    if (result == 0) {
      Log(0, kCdxMsgCddbNotFound);
      return 0;
    }
    entries.Append(found);
    return 1;
  }
  return 2;
}

// Finds the full record of one entry, locally or from the server, and parses it into the table of
// contents. The result has the same meaning as that of Query.
int CCdxCDDB::Decode(CCdxTOC& toc, const CCdxCDDBEntry& entry, BOOL force) {
  CString discId;
  if (!Preconditions(toc, discId)) return 0;
  force = force && !m_remote && !m_local && !m_update;
  CString record;
  if (LocalLookup(entry, nullptr, record, force)) return ParseRecord(toc, record);
  if (m_server.IsEmpty()) {
    Log(0, kCdxMsgCddbNotFound);
    return 0;
  }
  CString command;
  // The entry's texts may come from a server reply or a file, so they are escaped before they go
  // into the request.
  command.Format("?cmd=cddb+read+%s+%s", (LPCSTR)UrlText(entry.m_category), (LPCSTR)UrlText(entry.m_discId));
  while (m_level > 1) {
    CString reply;
    if (!Request(command, reply, force)) {
      Log(0, kCdxMsgCddbNotFound);
      return 0;
    }
    int result;
    if (reply.Left(3) == "210") {
      if (m_update) {
        CCdxCDDBLocal local(m_localFolder, m_log);
        // The result is ignored on purpose of the flow: a record that could not be saved is still
        // parsed for this disc.
        local.Append(entry, reply);
      }
      result = ParseRecord(toc, reply);
    } else {
      // Only a refused protocol level is worth another try; any other code means that there is no
      // record.
      result = reply.Left(3) == "501" && reply.Find("protocol level") >= 0 ? 2 : 0;
    }
    if (result == 2) {
      --m_level;
      continue;
    }
    if (result == 0) Log(0, kCdxMsgCddbNotFound);
    return result;
  }
  return 2;
}
