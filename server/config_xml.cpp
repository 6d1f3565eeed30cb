// The <user> and <host> elements of the web pages' list documents.
#include <cstdio>
#include <string>

#include "config.h"
#include "server_strings.h"
#include "text_convert.h"

namespace {

// Renders one entry of a stored user or host list as an XML element and returns where the next
// search begins, so a caller walks a list by passing each result back in until it gets -1. Each
// call works on a fresh copy of the list text, so a position is meaningful only while the stored
// text stays unchanged between calls. The list number indexes the tables below directly, and the
// range check that opens each method has to match their lengths.
const char* const kUserLists[] = {"allowUsers", "allowSUsers", "allowOUsers"};
const char* const kHostLists[] = {"allowHosts", "allowSHosts", "allowOHosts", "denyHosts"};
const UINT kClassNames[] = {IDS_CLASS_USER, IDS_CLASS_SUPERUSER, IDS_CLASS_OPERATOR};

}  // namespace

LONG CConfig::UserEntryXml(CString& output, int id, LONG position, int list) {
  if (list < 0 || list > 2 || position < 0) return -1;
  std::string text = ListText(kUserLists[list]);
  if (static_cast<size_t>(position) >= text.size()) return -1;
  // An entry is "name/stored password"#.
  size_t open = text.find('"', static_cast<size_t>(position));
  if (open == std::string::npos) return -1;
  // With "ann/x"#"bob/y"# and position 0 the quotes are at 0 and 6 and the result is 7; the next
  // search skips the "#" there and opens at 8.
  size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return -1;
  std::string entry = text.substr(open + 1, close - open - 1);
  // The part after the slash is the stored password and must stay out of the page.
  std::string name = entry.substr(0, entry.find('/'));
  std::string element = "  <user>\n    <id>" + std::to_string(id) + "</id>\n    <username>" + XmlEscape(name.c_str()) +
                        "</username>\n    <usermode>" + XmlEscape(ServerString(kClassNames[list])) +
                        "</usermode>\n    <checked>0</checked>\n  </user>";
  output = element.c_str();
  return static_cast<LONG>(close + 1);
}

LONG CConfig::HostEntryXml(CString& output, int id, LONG position, int list) {
  if (list < 0 || list > 3 || position < 0) return -1;
  std::string text = ListText(kHostLists[list]);
  if (static_cast<size_t>(position) >= text.size()) return -1;
  size_t hash = text.find('#', static_cast<size_t>(position));
  if (hash == std::string::npos) return -1;
  // Host entries have no quotes, so the position must be the exact start of an entry.
  std::string entry = text.substr(static_cast<size_t>(position), hash - static_cast<size_t>(position));
  // The class table ends at index 2, so the denied list must not reach it.
  const char* mode = list == 3 ? "" : ServerString(kClassNames[list]);
  const char* deny = ServerString(list == 3 ? IDS_DENY_YES : IDS_DENY_NO);
  // Stored entries are addresses, prefixes or "all"; the text is escaped all
  // the same so that a forged registry value cannot break the document.
  std::string element = "  <host>\n    <id>" + std::to_string(id) + "</id>\n    <ip>" + XmlEscape(entry.c_str()) +
                        "</ip>\n    <usermode>" + XmlEscape(mode) + "</usermode>\n    <deny>" + XmlEscape(deny) +
                        "</deny>\n    <checked>0</checked>\n  </host>";
  output = element.c_str();
  return static_cast<LONG>(hash + 1);
}
