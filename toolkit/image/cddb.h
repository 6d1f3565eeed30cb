// The CDDB client: finds the artist, album and track titles of an audio CD
// in local xmcd databases and on CDDB servers (the cddb.cgi HTTP interface)
// and writes them into the CD-Text records of the disc's layout. Downloaded
// records can be appended to the local database file "qelcddb.dat".
#pragma once

#include "core/log.h"
#include "core/toc.h"
#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

// Event numbers (texts of the toolkit's resource module).
constexpr UINT kCdxMsgCddbSource = 16944;
constexpr UINT kCdxMsgCddbStart = 16955;
constexpr UINT kCdxMsgCddbUnusable = 16956;
constexpr UINT kCdxMsgCddbNotFound = 16957;

// The settings of a lookup.
class QEL_EXPORT CCdxCDDBInfo {
 public:
  CCdxCDDBInfo();
  CCdxCDDBInfo(const CCdxCDDBInfo& other);
  CCdxCDDBInfo& operator=(const CCdxCDDBInfo& other);
  ~CCdxCDDBInfo();

  DWORD m_remote;         // ask CDDB servers
  CString m_server;       // host and path of the cddb.cgi interface ("http://" optional)
  DWORD m_local;          // search the xmcd folder tree
  CString m_localFolder;  // root of the xmcd folder tree
  DWORD m_update;         // append downloaded records to the database file and search it
  CString m_unused;       // copied along, read by nothing
  CString m_proxy;        // "host:port"
  CString m_proxyUser;
  CString m_proxyPassword;  // never logged
};

// One match of a query.
class QEL_EXPORT CCdxCDDBEntry {
 public:
  CCdxCDDBEntry() = default;
  CCdxCDDBEntry(const CCdxCDDBEntry& other) = default;
  CCdxCDDBEntry& operator=(const CCdxCDDBEntry& other) = default;
  virtual ~CCdxCDDBEntry();

  // 1 unless both category and disc identifier are set.
  BOOL IsEmpty() const;
  void Empty();

  CString m_category;
  CString m_discId;  // 8 hexadecimal digits
  CString m_title;
  CString m_artist;
};

// One CDDB server.
class QEL_EXPORT CCdxCDDBSite {
 public:
  CCdxCDDBSite() = default;
  CCdxCDDBSite(const CCdxCDDBSite& other) = default;
  CCdxCDDBSite& operator=(const CCdxCDDBSite& other) = default;
  virtual ~CCdxCDDBSite();
  BOOL IsUsable() const { return !m_host.IsEmpty() && !m_path.IsEmpty(); }

  CString m_host;
  CString m_path;
  DWORD m_port = 80;
};

// The local databases: an xmcd folder tree and the database file.
class QEL_EXPORT CCdxCDDBLocal {
 public:
  // `folder` may be empty; it counts only when it exists. The database
  // file lives beside the toolkit library when that folder is writable,
  // else in $XDG_DATA_HOME/qel (~/.local/share/qel).
  CCdxCDDBLocal(LPCSTR folder, CCdxLog* log);
  virtual ~CCdxCDDBLocal();

  // Searches the folder tree. A query (entries non-null) adds the first
  // match of every category folder; a decode (entries null) stops at the
  // first record of the entry's category and copies it into `record`.
  // Answers 1 when something was found.
  BOOL Search(const CCdxCDDBEntry& key, CArray<CCdxCDDBEntry>* entries, CString& record);
  // Searches one file (the database file when `path` is null). Answers 1
  // when something was found.
  BOOL SearchFile(LPCSTR path, const CCdxCDDBEntry& key, CArray<CCdxCDDBEntry>* entries, CString& record,
                  LPCSTR category);
  // Appends a read reply (from its "xmcd" on) to the database file under a
  // "#FILENAME=<id> <category>/" line. Answers 1 when every byte was written.
  BOOL Append(const CCdxCDDBEntry& entry, const CString& reply);

  const CString& GetFolder() const { return m_folder; }
  BOOL IsFolderAFile() const { return m_folderIsFile; }
  const CString& GetDatabasePath() const { return m_databasePath; }
  // The database file's path as the constructor finds it.
  static CString DatabasePath();

 private:
  CString m_folder;  // with a trailing "/"
  DWORD m_databaseKnown;
  DWORD m_folderIsFile;
  CCdxLog* m_log;
  CString m_databasePath;
  CString m_source;
};

class QEL_EXPORT CCdxCDDB {
 public:
  CCdxCDDB(const CCdxCDDBInfo& info, CCdxLog* log);
  virtual ~CCdxCDDB();
  CCdxCDDB(const CCdxCDDB&) = delete;
  CCdxCDDB& operator=(const CCdxCDDB&) = delete;

  // 1: the lookup ran (the array holds the matches, maybe none); 0: nothing
  // found or the servers failed; 2: the servers refused every protocol level.
  int Query(CCdxTOC& toc, CArray<CCdxCDDBEntry>& entries, BOOL force);
  // 1: the chosen record was read into the layout's CD-Text; 0 otherwise;
  // 2 as for Query.
  int Decode(CCdxTOC& toc, const CCdxCDDBEntry& entry, BOOL force);

  // Reply parsers (public for tests). ParseQueryReply: 1, 0, or 2 for a
  // protocol-level refusal. ParseRecord: 1 when the record was read.
  static int ParseQueryReply(const CString& reply, CArray<CCdxCDDBEntry>& entries);
  static int ParseRecord(CCdxTOC& toc, const CString& record);
  // Header of a local record: category (database file only), artist and
  // title from its DTITLE lines joined. FALSE when the record has no DTITLE.
  static BOOL ParseRecordHeader(const char* record, size_t length, BOOL databaseFile, size_t keyLength,
                                CCdxCDDBEntry& entry);

  DWORD GetProtocolLevel() const { return m_level; }
  const CArray<CCdxCDDBSite>& GetSites() const { return m_sites; }
  // The hello value of every request: "QEL+<host name>+QEL+3.0".
  static CString HelloValue();

 private:
  BOOL Preconditions(CCdxTOC& toc, CString& discId) const;
  // Local lookup: 1 when found (a decode's record text in `record`).
  BOOL LocalLookup(const CCdxCDDBEntry& key, CArray<CCdxCDDBEntry>* entries, CString& record, BOOL force);
  BOOL FetchSites();
  // Sends a query or read; 1 with the reply when a site answered.
  BOOL Request(const CString& command, CString& reply, BOOL force);
  void Log(DWORD type, UINT message);

  CString m_source;
  CCdxLog* m_log;
  CArray<CCdxCDDBSite> m_sites;
  DWORD m_level;
  DWORD m_update;
  DWORD m_remote;
  DWORD m_local;
  CString m_localFolder;
  CString m_unused;
  CString m_server;
  CString m_proxy;
  CString m_proxyUser;
  CString m_proxyPassword;
};
