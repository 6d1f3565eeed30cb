// The byte-level side of the web server: request heads, form bodies,
// multipart bodies, redirect targets, content types and the mapping of a
// request path into the web root. Nothing here touches a socket.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "text_convert.h"
#include "web.h"
#include "win32/files.h"
#include "win32/path_parts.h"

namespace {

// Works on bytes in memory and keeps no state except in MultipartReader. ParseRequestHead is
// called again with the grown buffer until it stops answering Incomplete; SplitFormTokens and
// FindFormValue then serve URL-encoded bodies, and MultipartReader serves the others with the
// boundary taken from the head. The remaining functions judge single values: redirect targets,
// post origins and file paths. Refusals come back as plain values, such as Bad, an empty path or
// "/", and never as exceptions of their own.
bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < at + n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// The host (and port) of an absolute URL: "http://host:port/..." -> "host:port".
std::string Authority(const std::string& url) {
  size_t scheme = url.find("://");
  // A text without "://", such as "null", has no authority and gives "".
  if (scheme == std::string::npos) return "";
  size_t begin = scheme + 3;
  size_t end = url.find_first_of("/?#", begin);
  return Lower(url.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

}  // namespace

bool IsQueryGreeting(const char* data, size_t size) {
  static const char kQuery[] = "QELNS-Query";  // and its zero: 12 bytes
  // The array size includes the closing zero, so 11 bytes of greeting are not yet a match.
  return data != nullptr && size >= sizeof kQuery && std::memcmp(data, kQuery, sizeof kQuery) == 0;
}

HeadParse ParseRequestHead(const char* data, size_t size, WebRequestHead* head) {
  *head = WebRequestHead{};
  // The search stops at the limit even if more bytes were received, so an empty line beyond it
  // does not count.
  size_t limit = size < kWebRequestLimit ? size : kWebRequestLimit;
  long end = FindBytes(data, "\r\n\r\n", limit, 4);
  // Every line ends with CR LF: a line feed without its carriage return (or
  // a zero byte) in the head is refused at once, whether or not it is whole.
  size_t scanned = end >= 0 ? static_cast<size_t>(end) + 4 : limit;
  // Only the head is checked once its end is known; body bytes behind it may hold zeros and bare
  // line feeds.
  for (size_t i = 0; i < scanned; ++i) {
    if (data[i] == '\0') return HeadParse::Bad;
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return HeadParse::Bad;
  }
  // Reached only when the bytes so far are well formed, so Incomplete means that more data can
  // still complete the head.
  if (end < 0) return size >= kWebRequestLimit ? HeadParse::TooLarge : HeadParse::Incomplete;
  head->headBytes = static_cast<size_t>(end) + 4;

  // Keeps the last line's CR LF but not the empty line, so the search below finds an end for every
  // line. A head that is just the empty line gives one empty first line, which is refused for lack
  // of a space.
  std::string text(data, static_cast<size_t>(end) + 2);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t lineEnd = text.find("\r\n", at);
    lines.push_back(text.substr(at, lineEnd - at));
    at = lineEnd + 2;
  }
  // Request line: METHOD SP PATH [SP VERSION].
  const std::string& first = lines[0];
  size_t space = first.find(' ');
  if (space == std::string::npos) return HeadParse::Bad;
  head->method = first.substr(0, space);
  if (head->method != "GET" && head->method != "POST") return HeadParse::Bad;
  size_t pathEnd = first.find(' ', space + 1);
  // Without a version the path runs to the end of the line. In "GET /a?b=1 HTTP/1.0" the spaces
  // are at 3 and 10, so six characters from 4 on give "/a?b=1", and the query cut leaves "/a".
  std::string path = first.substr(space + 1, pathEnd == std::string::npos ? std::string::npos : pathEnd - space - 1);
  if (path.empty() || path[0] != '/') return HeadParse::Bad;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return HeadParse::Bad;
  }
  size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  head->path = path;

  bool sawType = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return HeadParse::Bad;
    std::string name = Lower(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (name == "connection") {
      if (StartsWithNoCase(value, 0, "keep-alive")) head->keepAlive = true;
    } else if (name == "cookie") {
      // "AccessTime=" with its value in double quotes; the first one counts.
      size_t at = 0;
      // The name has to start the value or follow a blank or ";", so in XAccessTime="a";
      // AccessTime="b" the first hit is passed over and the identifier is b. The flag also ends
      // the search on later Cookie lines. An empty pair of quotes still counts as a cookie, with
      // an empty identifier.
      while (!head->sessionCookie && (at = value.find("AccessTime=", at)) != std::string::npos) {
        bool startOfCookie = at == 0 || value[at - 1] == ' ' || value[at - 1] == ';';
        at += 11;
        if (!startOfCookie || at >= value.size() || value[at] != '"') continue;
        size_t close = value.find('"', at + 1);
        if (close == std::string::npos) break;
        head->sessionCookie = true;
        head->sessionId = value.substr(at + 1, close - at - 1);
      }
    } else if (name == "content-length") {
      // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
      // 18446744073709551615, so the sum cannot overflow.
      if (value.empty() || value.size() > 19) return HeadParse::Bad;
      uint64_t length = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return HeadParse::Bad;
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      // A repeated length is accepted when it is the same; two different ones would leave the end
      // of the body unclear.
      if (head->hasLength && head->contentLength != length) return HeadParse::Bad;
      head->hasLength = true;
      head->contentLength = length;
    } else if (name == "content-type") {
      if (sawType) return HeadParse::Bad;
      sawType = true;
      if (StartsWithNoCase(value, 0, "multipart/form-data")) {
        // Lower case is used only to find the position. The boundary itself is cut from the
        // original value, because its letters must match the body exactly.
        size_t at = Lower(value).find("boundary=");
        if (at == std::string::npos) return HeadParse::Bad;
        std::string boundary = value.substr(at + 9);
        if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
          boundary = boundary.substr(1, boundary.size() - 2);
        // RFC 2046: 1 to 70 characters.
        if (boundary.empty() || boundary.size() > 70) return HeadParse::Bad;
        head->multipart = true;
        head->boundary = boundary;
      }
    } else if (name == "expect") {
      // A client that waits for the go-ahead before it sends its body.
      if (Lower(value) == "100-continue") head->expectContinue = true;
    } else if (name == "host") {
      head->host = Lower(value);
    } else if (name == "origin") {
      head->origin = value;
    } else if (name == "referer") {
      head->referer = value;
    } else if (name == "transfer-encoding") {
      // Bodies come with a length only.
      return HeadParse::Bad;
    }
  }
  return HeadParse::Complete;
}

std::vector<std::string> SplitFormTokens(const std::string& body) {
  std::vector<std::string> tokens;
  size_t begin = 0;
  while (begin < body.size() && std::isspace(static_cast<unsigned char>(body[begin]))) ++begin;
  size_t end = begin;
  while (end < body.size() && !std::isspace(static_cast<unsigned char>(body[end]))) ++end;
  static const struct {
    const char* name;
    size_t limit;
  } kCut[] = {{"serverName=", 50}, {"serverLocation=", 80}, {"username=", 15}, {"password=", 15}, {"ip=", 15}};
  for (size_t at = begin; at < end;) {
    // Tokens end at the first white space even when more "&" follow it. "a=1&&b=2" gives an empty
    // token in the middle, while a trailing "&" adds none.
    size_t amp = body.find('&', at);
    if (amp == std::string::npos || amp > end) amp = end;
    std::string raw = body.substr(at, amp - at);
    // A decoded zero byte ends the token's text.
    std::string token = Utf8ToAnsi(UrlDecode(raw.c_str()).c_str());
    for (const auto& cut : kCut) {
      size_t n = std::strlen(cut.name);
      if (token.compare(0, n, cut.name) == 0) {
        char value[256];
        // The limit applies to the decoded and converted text, so "%41" counts as one byte. The
        // largest limit, 80, stays well inside the buffer.
        CopyTextCut(value, sizeof value, token.c_str() + n, cut.limit);
        token = std::string(cut.name) + value;
        break;
      }
    }
    tokens.push_back(token);
    at = amp + 1;
  }
  return tokens;
}

std::string FindFormValue(const char* name, const std::vector<std::string>& tokens) {
  std::string prefix = std::string(name) + "=";
  for (const std::string& token : tokens) {
    // The first match wins, and an empty value is returned as "". That is why a missing field
    // needs the separate "<EOF>".
    if (token.compare(0, prefix.size(), prefix) == 0) return token.substr(prefix.size());
  }
  return "<EOF>";
}

long FindBytes(const char* buffer, const char* pattern, size_t bufferLength, size_t patternLength) {
  // An empty pattern counts as not found, so callers never get a match that would consume nothing.
  if (patternLength == 0 || bufferLength < patternLength) return -1;
  const void* found = memmem(buffer, bufferLength, pattern, patternLength);
  return found == nullptr ? -1 : static_cast<long>(static_cast<const char*>(found) - buffer);
}

std::string SafeLocation(const std::string& value) {
  // A browser reads "//host/" as another host's address, so only a single leading slash passes.
  if (value.empty() || value[0] != '/' || (value.size() > 1 && value[1] == '/')) return "/";
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    // The value goes into a Location header line, where a CR or LF would start a new line. One
    // unfit character rejects the whole value: "/a b" becomes "/", not "/a".
    if (u < 0x21 || u == 0x7F || c == '\\') return "/";
  }
  return value;
}

// When Origin is given, it decides alone and Referer is not consulted. The port is part of the
// comparison: a page of "srv:8080" does not match the host "srv".
bool SameOriginPost(const WebRequestHead& head) {
  std::string from;
  if (!head.origin.empty()) {
    // "null" (a sandboxed or privacy-restricted page) names no host.
    from = Authority(head.origin);
  } else if (!head.referer.empty()) {
    from = Authority(head.referer);
  } else {
    return true;
  }
  return !from.empty() && !head.host.empty() && from == head.host;
}

const char* ContentTypeLine(const std::string& name) {
  // The folder part goes first, so the dot in "v1.2/readme" is not taken for an extension and the
  // file is sent as plain text.
  std::string base = win32::PathName(name, win32::Separators::kSlash);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return "Content-type: text/plain\r\n";
  std::string extension = Lower(base.substr(dot));
  if (extension == ".html" || extension == ".htm") return "Content-type: text/html\r\n";
  if (extension == ".xml" || extension == ".xsl") return "Content-type: text/xml\r\n";
  if (extension == ".css") return "Content-type: text/css\r\n";
  if (extension == ".gif") return "Content-type: image/gif\r\n";
  if (extension == ".jpeg" || extension == ".jpg") return "Content-type: image/jpeg\r\n";
  if (extension == ".js") return "Content-type: text/javascript\r\n";
  // An unknown extension gives no header line at all, whereas a name without a dot gets
  // text/plain.
  return "";
}

std::string MapWebPath(const std::string& webRoot, const std::string& requestPath) {
  // Percent escapes first, so that an escaped dot or slash is seen as one.
  // An escaped zero byte would cut the name short: refused.
  for (size_t at = requestPath.find('%'); at != std::string::npos; at = requestPath.find('%', at + 1)) {
    if (requestPath.compare(at, 3, "%00") == 0) return "";
  }
  std::string path = UrlDecode(requestPath.c_str());
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return "";
  // ".." as a whole segment is refused.
  size_t at = 0;
  // `at` may equal the size, so the last segment is checked too: "a/.." is refused, while "a..b"
  // and "..." pass.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(at, slash - at, "..") == 0 && slash - at == 2) return "";
    at = slash + 1;
  }
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  // A request for "/" alone names no file and gives "".
  if (path.empty()) return "";
  std::string root = webRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string found;
  if (!win32::FindPathIgnoringCase(root + "/" + Lower(path), &found)) return "";
  // The real location (links resolved) must stay inside the real web root.
  char realRoot[PATH_MAX], realFile[PATH_MAX];
  // realpath fails for a path that does not exist, so a missing web root also ends here.
  if (realpath(root.c_str(), realRoot) == nullptr || realpath(found.c_str(), realFile) == nullptr) return "";
  size_t n = std::strlen(realRoot);
  // The character after the root has to be a slash, or "/srv/web" would also accept "/srv/web2/x".
  // A web root of "/" already ends in one and is let through separately.
  if (std::strncmp(realFile, realRoot, n) != 0 || (realFile[n] != '/' && !(n == 1 && realRoot[0] == '/'))) return "";
  struct stat st;
  // Folders, devices and pipes are refused. The resolved path is returned, so the caller opens the
  // name that was checked and not the link.
  if (stat(realFile, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return realFile;
}

// ---- Multipart bodies ----------------------------------------------------------------------

MultipartReader::MultipartReader(const std::string& boundary, Events events)
    : m_delimiter("\r\n--" + boundary), m_events(std::move(events)) {
  // The body starts with the first delimiter without its line break.
  m_pending = "\r\n";
}

// Appends the bytes and runs steps until one needs more data. Handlers are called from within this
// call, and one piece may finish several parts. Bytes after the closing delimiter are ignored and
// still give true.
bool MultipartReader::Feed(const char* data, size_t size) {
  if (m_state == State::Failed) return false;
  if (m_state == State::Done) return true;
  m_pending.append(data, size);
  while (m_state != State::Done && m_state != State::Failed) {
    size_t before = m_pending.size();
    State state = m_state;
    // False from Step can mean waiting, done or failed; the state tells them apart at the end.
    if (!Step()) break;
    if (m_pending.size() == before && m_state == state) break;
  }
  return m_state != State::Failed;
}

// One step of the reader; false when it needs more bytes (or failed).
bool MultipartReader::Step() {
  switch (m_state) {
    case State::Preamble: {
      long at = FindBytes(m_pending.data(), m_delimiter.data(), m_pending.size(), m_delimiter.size());
      if (at < 0) {
        // Keep a tail that may hold the start of the delimiter.
        if (m_pending.size() > m_delimiter.size()) m_pending.erase(0, m_pending.size() - m_delimiter.size());
        return false;
      }
      // The constructor put a CR LF in front of the body, so a delimiter at its very start is
      // found like any later one.
      m_pending.erase(0, static_cast<size_t>(at) + m_delimiter.size());
      m_state = State::AfterDelimiter;
      return true;
    }
    case State::AfterDelimiter: {
      // Two bytes are needed to tell the closing "--" from the line end of an ordinary delimiter.
      if (m_pending.size() < 2) return false;
      if (m_pending.compare(0, 2, "--") == 0) {
        m_state = State::Done;
        m_pending.clear();
        return false;
      }
      size_t line = m_pending.find("\r\n");
      if (line == std::string::npos) {
        if (m_pending.size() > kHeaderLimit) return Fail();
        return false;
      }
      // Transport padding after the delimiter is blanks only.
      for (size_t i = 0; i < line; ++i) {
        if (m_pending[i] != ' ' && m_pending[i] != '\t') return Fail();
      }
      m_pending.erase(0, line + 2);
      m_state = State::Headers;
      return true;
    }
    case State::Headers: {
      size_t end = m_pending.find("\r\n\r\n");
      // A part without headers has its empty line right after the delimiter line, where no CR LF
      // CR LF need follow.
      size_t emptyFirst = m_pending.compare(0, 2, "\r\n") == 0 ? 0 : std::string::npos;
      if (end == std::string::npos && emptyFirst == std::string::npos) {
        if (m_pending.size() > kHeaderLimit) return Fail();
        return false;
      }
      std::string header;
      if (emptyFirst == 0) {
        m_pending.erase(0, 2);
      } else {
        // Checked here as well because an oversized header can arrive whole in one piece and never
        // pass the test above.
        if (end > kHeaderLimit) return Fail();
        // The last line keeps its CR LF so that the loop below finds an end for each line.
        header = m_pending.substr(0, end + 2);
        m_pending.erase(0, end + 4);
      }
      m_name.clear();
      m_isFile = false;
      m_value.clear();
      for (size_t at = 0; at < header.size();) {
        size_t lineEnd = header.find("\r\n", at);
        std::string line = header.substr(at, lineEnd - at);
        at = lineEnd + 2;
        if (!StartsWithNoCase(line, 0, "Content-Disposition:")) continue;
        size_t name = line.find("name=\"");
        // "filename=" also ends in name=": the field name is the one not
        // preceded by "file".
        while (name != std::string::npos && name >= 4 && line.compare(name - 4, 4, "file") == 0)
          name = line.find("name=\"", name + 1);
        if (name != std::string::npos) {
          size_t close = line.find('"', name + 6);
          if (close == std::string::npos) return Fail();
          m_name = line.substr(name + 6, close - name - 6);
        }
        // The attribute alone makes the part a file, even with an empty name, as browsers send it
        // when no file was chosen.
        if (line.find("filename=") != std::string::npos) m_isFile = true;
      }
      // partStart comes before fileStart for a file part. A handler that is not set counts as
      // consent, and one that returns false fails the whole body.
      if (m_events.partStart && !m_events.partStart(m_name, m_isFile)) return Fail();
      if (m_isFile && m_events.fileStart && !m_events.fileStart(m_name)) return Fail();
      m_state = State::Body;
      return true;
    }
    case State::Body: {
      long at = FindBytes(m_pending.data(), m_delimiter.data(), m_pending.size(), m_delimiter.size());
      size_t take;
      if (at >= 0) {
        take = static_cast<size_t>(at);
      } else {
        // All but a tail that may hold the start of the delimiter.
        size_t keep = m_delimiter.size() > 50 ? m_delimiter.size() : 50;
        if (m_pending.size() <= keep) return false;
        take = m_pending.size() - keep;
      }
      if (m_isFile) {
        // The pointer leads into m_pending and is valid only during the call, since the bytes are
        // erased right after it.
        if (take > 0 && m_events.fileData && !m_events.fileData(m_pending.data(), take)) return Fail();
      } else if (m_value.size() < kFieldLimit) {
        // Bytes past the limit are dropped without failing the body: at 4000 stored, a piece of
        // 500 adds 96.
        m_value.append(m_pending, 0, std::min(take, kFieldLimit - m_value.size()));
      }
      m_pending.erase(0, take);
      // Without a delimiter the part goes on, and what is left is just the tail kept for the next
      // piece.
      if (at < 0) return false;
      m_pending.erase(0, m_delimiter.size());
      if (m_isFile) {
        if (m_events.fileEnd && !m_events.fileEnd(m_name)) return Fail();
      } else if (m_events.field) {
        // The value is its first line.
        std::string value = m_value.substr(0, m_value.find("\r\n"));
        if (!m_events.field(m_name, value)) return Fail();
      }
      m_state = State::AfterDelimiter;
      return true;
    }
    case State::Done:
    case State::Failed: return false;
  }
  return false;
}
