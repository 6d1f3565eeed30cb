// The web server's byte-level parts on byte strings: request heads (good
// and malformed), form tokens, redirect targets, the same-origin rule,
// content types, the mapping into the web root and multipart bodies fed in
// every split.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qeltest/temp_folder.h"
#include "web.h"

namespace {

// The bytes are a std::string, not a C string, because one case holds a zero byte and others are
// built to a length.
struct HeadCase {
  const char* what;
  std::string bytes;
  HeadParse result;
};

TEST(WebRequest, HeadsGoodAndMalformed) {
  // This head does end in its blank line: 16 + 7 + 10,000 + 4 = 10,027 bytes. The size limit
  // therefore applies to a whole head too, not just to one still being waited for.
  const std::string longHead = "GET / HTTP/1.1\r\nX-Pad: " + std::string(10000, 'a') + "\r\n\r\n";
  // Incomplete is kept for bytes that may still become a good head. A bare line feed is Bad at
  // once, although more bytes could follow. The zero-byte case passes its length because the
  // string would otherwise stop at the zero.
  HeadCase cases[] = {
      {"plain GET", "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n", HeadParse::Complete},
      {"not yet ended", "GET /index.htm HTTP/1.1\r\nHost: a\r\n", HeadParse::Incomplete},
      {"no path", "GET\r\n\r\n", HeadParse::Bad},
      {"empty path", "GET  HTTP/1.1\r\n\r\n", HeadParse::Bad},
      {"path not absolute", "GET index.htm HTTP/1.1\r\n\r\n", HeadParse::Bad},
      {"other method", "DELETE / HTTP/1.1\r\n\r\n", HeadParse::Bad},
      {"line feed without carriage return", "GET / HTTP/1.1\nHost: a\n\n", HeadParse::Bad},
      {"bare line feed before the end is whole", "GET / HTTP/1.1\nHost", HeadParse::Bad},
      {"zero byte", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22), HeadParse::Bad},
      {"control character in the path", "GET /a\tb HTTP/1.1\r\n\r\n", HeadParse::Bad},
      {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", HeadParse::Bad},
      {"negative length", "POST /login HTTP/1.1\r\nContent-Length: -5\r\n\r\n", HeadParse::Bad},
      {"length with letters", "POST /login HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", HeadParse::Bad},
      {"length beyond 64 bits", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", HeadParse::Bad},
      {"two different lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadParse::Bad},
      {"chunked body", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadParse::Bad},
      {"multipart without boundary", "POST /x HTTP/1.1\r\nContent-Type: multipart/form-data\r\n\r\n", HeadParse::Bad},
      {"boundary of 71 characters",
       "POST /x HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + std::string(71, 'b') + "\r\n\r\n",
       HeadParse::Bad},
      {"head over 10,000 bytes", longHead, HeadParse::TooLarge},
      {"10,000 bytes without an end", "GET / HTTP/1.1\r\nX: " + std::string(10000, 'a'), HeadParse::TooLarge},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh head for each case, so no field of an earlier parse can influence the next.
    WebRequestHead head;
    EXPECT_EQ(ParseRequestHead(c.bytes.data(), c.bytes.size(), &head), c.result);
  }
}

TEST(WebRequest, HeadFieldsAreRead) {
  // Header names come in mixed case here and must still be recognised. The four bytes after the
  // blank line belong to the body and must stay out of headBytes.
  std::string bytes =
      "POST /protect/SendJob?x=1 HTTP/1.1\r\nhost: Server:8080\r\nconnection: keep-alive\r\n"
      "Cookie: other=1; AccessTime=\"0123456789abcdef0123456789abcdef\"\r\n"
      "Content-Length: 4294967396\r\nContent-Type: multipart/form-data; boundary=abcXYZ\r\n"
      "Origin: http://server:8080\r\n\r\nBODY";
  WebRequestHead head;
  ASSERT_EQ(ParseRequestHead(bytes.data(), bytes.size(), &head), HeadParse::Complete);
  EXPECT_EQ(head.method, "POST");
  // The query is split off: "?x=1" is no part of the path.
  EXPECT_EQ(head.path, "/protect/SendJob");
  EXPECT_TRUE(head.keepAlive);
  EXPECT_TRUE(head.sessionCookie);
  EXPECT_EQ(head.sessionId, "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(head.hasLength);
  // Above 4 GiB: a DVD image's length is not cut to 32 bits.
  EXPECT_EQ(head.contentLength, 4294967396ull);
  EXPECT_TRUE(head.multipart);
  EXPECT_EQ(head.boundary, "abcXYZ");
  // The host was sent as "Server:8080" and is stored in lower case.
  EXPECT_EQ(head.host, "server:8080");
  EXPECT_EQ(head.headBytes, bytes.size() - 4);
  EXPECT_TRUE(SameOriginPost(head));

  // An empty quoted value still counts as a session cookie, so an empty id alone doesn't tell
  // whether one was sent; sessionCookie does. The name must match as a whole, which rules out
  // XAccessTime.
  struct {
    const char* cookie;
    bool session;
    const char* id;
  } cookies[] = {
      {"AccessTime=\"abc\"", true, "abc"}, {"AccessTime=abc", false, ""},  // without its quotes: no session
      {"XAccessTime=\"abc\"", false, ""},  {"a=b; AccessTime=\"\"", true, ""}, {"AccessTime=\"abc", false, ""},
  };
  for (const auto& c : cookies) {
    SCOPED_TRACE(c.cookie);
    std::string request = std::string("GET / HTTP/1.1\r\nCookie: ") + c.cookie + "\r\n\r\n";
    // The same head is parsed into again and again. After the "abc" case the next one expects no
    // session and an empty id, so ParseRequestHead must clear what an earlier request left behind.
    ASSERT_EQ(ParseRequestHead(request.data(), request.size(), &head), HeadParse::Complete);
    EXPECT_EQ(head.sessionCookie, c.session);
    EXPECT_EQ(head.sessionId, c.id);
  }
}

TEST(WebRequest, DiscoveryGreetingIsRecognised) {
  // The greeting is 11 characters plus a zero byte that counts: 11 bytes are too few, and 12 bytes
  // ending in another character don't match.
  EXPECT_TRUE(IsQueryGreeting("QELNS-Query\0", 12));
  EXPECT_FALSE(IsQueryGreeting("QELNS-Query", 11));
  EXPECT_FALSE(IsQueryGreeting("QELNS-QueryX", 12));
}

TEST(WebRequest, FormTokensAreDecodedAndCut) {
  // Splitting comes before decoding: the %26 in the password turns into "&" without starting a new
  // token. The unencoded space after "a+b" ends the form, so six tokens remain.
  std::vector<std::string> tokens = SplitFormTokens(
      "username=abcdefghijklmnopqrst&password=p%26ss&serverName=" + std::string(60, 'n') +
      "&URL=%2Fprotect%0D%0ALocation:%20x&ip=1.2.3.4%00junk&plus=a+b trailing=ignored");
  ASSERT_EQ(tokens.size(), 6u);
  // The value had 20 letters. The cut counts the value only, not the name and its "=".
  EXPECT_EQ(tokens[0], "username=abcdefghijklmno");  // 15 bytes
  EXPECT_EQ(tokens[1], "password=p&ss");
  EXPECT_EQ(tokens[2], "serverName=" + std::string(50, 'n'));
  EXPECT_EQ(tokens[3], "URL=/protect\r\nLocation: x");
  EXPECT_EQ(tokens[4], "ip=1.2.3.4");  // a decoded zero ends the text
  EXPECT_EQ(tokens[5], "plus=a b");
  EXPECT_EQ(FindFormValue("password", tokens), "p&ss");
  // A name has to match in full, so "pass" doesn't find "password". A name that isn't there gives
  // the text "<EOF>", not an empty string.
  EXPECT_EQ(FindFormValue("pass", tokens), "<EOF>");
  EXPECT_EQ(FindFormValue("missing", tokens), "<EOF>");
  // The decoded line break never reaches a header.
  EXPECT_EQ(SafeLocation(FindFormValue("URL", tokens)), "/");
}

TEST(WebRequest, OnlySiteRelativeLocationsAreSent) {
  // Whatever isn't a plain path on this site becomes "/". Browsers read "//host" and "/\host" as
  // another server, so a leading slash isn't enough. "<EOF>" is what FindFormValue returns for a
  // missing field and falls back the same way.
  struct {
    const char* value;
    const char* sent;
  } cases[] = {
      {"/protect/operator.htm", "/protect/operator.htm"},
      {"/protect/jobs.htm?x=1#jobs", "/protect/jobs.htm?x=1#jobs"},
      {"/", "/"},
      {"", "/"},
      {"//evil.example/", "/"},
      {"http://evil.example/", "/"},
      {"/\\evil.example", "/"},
      {"/a\r\nSet-Cookie: x=1", "/"},
      {"/a b", "/"},
      {"relative.htm", "/"},
      {"<EOF>", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SafeLocation(c.value), c.sent);
  }
}

TEST(WebRequest, PostsFromOtherSitesAreKnown) {
  // Origin decides when it is present: a foreign Origin fails even beside a matching Referer.
  // Referer counts only without an Origin, and then by its host part, not by a host name found in
  // its path. With neither header the post passes; without a Host it fails.
  struct {
    const char* host;
    const char* origin;
    const char* referer;
    bool same;
  } cases[] = {
      {"server:80", "", "", true},
      {"server:80", "http://server:80", "", true},
      {"server:80", "http://SERVER:80", "", true},
      {"server:80", "http://evil.example", "http://server:80/x", false},
      {"server:80", "", "http://server:80/protect/operator.htm", true},
      {"server:80", "", "http://evil.example/server:80", false},
      {"server:80", "null", "", false},
      {"", "http://server:80", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.referer);
    WebRequestHead head;
    head.host = c.host;
    head.origin = c.origin;
    head.referer = c.referer;
    EXPECT_EQ(SameOriginPost(head), c.same);
  }
}

TEST(WebRequest, ContentTypesByExtension) {
  // The extension is taken from the last path part, in any case: the dot in "/w.d/README" belongs
  // to the folder, so that file has no extension and is sent as plain text. An unknown extension
  // yields an empty line.
  struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"/web/index.htm", "Content-type: text/html\r\n"},
      {"/web.d/INDEX.HTML", "Content-type: text/html\r\n"},
      {"/w/style.CSS", "Content-type: text/css\r\n"},
      {"/w/jobs.xsl", "Content-type: text/xml\r\n"},
      {"/w/a.jpeg", "Content-type: image/jpeg\r\n"},
      {"/w/a.gif", "Content-type: image/gif\r\n"},
      {"/w/pages.js", "Content-type: text/javascript\r\n"},
      {"/w.d/README", "Content-type: text/plain\r\n"},
      {"/w/logo.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ContentTypeLine(c.name), c.line);
  }
}

TEST(WebRequest, PathsStayInsideTheWebRoot) {
  qeltest::TempFolder folder("webroot");
  std::string base = folder.Path();
  std::string root = base + "/web.root";
  std::filesystem::create_directories(root + "/protect");
  std::ofstream(root + "/index.htm") << "i";
  std::ofstream(root + "/Mixed.Css") << "c";
  std::ofstream(root + "/protect/jobs.xsl") << "x";
  // The secret really exists beside the root, so an empty result below comes from refusing the
  // path, not from a missing file.
  std::ofstream(base + "/secret.txt") << "s";
  ASSERT_EQ(symlink((base + "/secret.txt").c_str(), (root + "/link.txt").c_str()), 0);
  // The result is the path as spelled on disk, whatever case was requested. Escapes are decoded
  // before the check: "/protect%2f..%2f..%2fsecret.txt" becomes "/protect/../../secret.txt", which
  // would land on the secret. A decoded zero is refused, since it would cut the name to the
  // existing index.htm.
  struct {
    const char* request;
    std::string found;
  } cases[] = {
      {"/index.htm", root + "/index.htm"},
      {"/INDEX.HTM", root + "/index.htm"},
      {"/mixed.css", root + "/Mixed.Css"},
      {"/Protect/Jobs.XSL", root + "/protect/jobs.xsl"},
      {"/%69ndex.htm", root + "/index.htm"},
      {"/../secret.txt", ""},
      {"/%2e%2e/secret.txt", ""},
      {"/protect/%2E%2E/%2e%2e/secret.txt", ""},
      {"/protect%2f..%2f..%2fsecret.txt", ""},
      {"/..%5csecret.txt", ""},
      {"/index.htm%00.css", ""},
      {"/link.txt", ""},  // a link that leads out of the root
      {"/protect", ""},   // a folder is no file
      {"/missing.htm", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(MapWebPath(root, c.request), c.found);
  }
}

// Feeds a body in two pieces split at every position and collects what the
// reader reports.
struct Collected {
  // Calls in the order they came. File bytes are kept apart, because the number of fileData calls
  // may depend on the split while the joined bytes may not.
  std::vector<std::string> events;
  std::string file;
};

// split must not exceed body.size(), or the second length would wrap around. The second piece is
// fed only if the first was accepted.
Collected ReadBody(const std::string& boundary, const std::string& body, size_t split, bool* ok) {
  Collected out;
  MultipartReader::Events events;
  events.field = [&](const std::string& name, const std::string& value) {
    out.events.push_back("field " + name + "=" + value);
    return true;
  };
  events.fileStart = [&](const std::string& name) {
    out.events.push_back("file " + name);
    return true;
  };
  events.fileData = [&](const char* data, size_t size) {
    out.file.append(data, size);
    return true;
  };
  events.fileEnd = [&](const std::string& name) {
    out.events.push_back("end " + name);
    return true;
  };
  MultipartReader reader(boundary, events);
  *ok = reader.Feed(body.data(), split) && reader.Feed(body.data() + split, body.size() - split);
  // Recorded as an event, so comparing the event list also checks that the closing delimiter was
  // seen.
  if (!reader.Finished()) out.events.push_back("unfinished");
  return out;
}

TEST(WebRequest, MultipartBodiesInEverySplit) {
  // The file holds a false delimiter (one character short) and CR LF runs.
  std::string content = "\r\n--abc\r\n--ab\r\n\r\n" + std::string(300, 'z') + "\r\n-";
  // With "abcd" the file's "--abc" is a near miss. The file also ends in "\r\n-", directly before
  // the real "\r\n--", so a broken-off match must be given back as data and the search resumed at
  // once.
  for (const std::string& boundary : {std::string("----WebKitFormBoundary7MA4YWxk"), std::string("abcd")}) {
    SCOPED_TRACE(boundary);
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"WEBCopies\"\r\n\r\n3\r\n--" +
                       boundary +
                       "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"t.iso\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       content + "\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\n1\r\n--" + boundary + "--\r\n";
    std::vector<std::string> expected = {"field WEBCopies=3", "file data", "end data", "field last=1"};
    // Both ends are included, so each piece is empty once. ASSERT stops at the first failing split
    // instead of reporting every later one.
    for (size_t split = 0; split <= body.size(); ++split) {
      bool ok = false;
      Collected got = ReadBody(boundary, body, split, &ok);
      ASSERT_TRUE(ok) << split;
      ASSERT_EQ(got.events, expected) << split;
      ASSERT_EQ(got.file, content) << split;
    }
  }
}

TEST(WebRequest, MalformedMultipartBodiesFail) {
  struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"text after the delimiter", "--b junk\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--"},
      {"endless part header", "--b\r\nContent-Disposition: form-data; name=\"a" + std::string(9000, 'x')},
      {"name without its closing quote", "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\n1\r\n--b--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as the wrong answer, so the check passes only if ReadBody stored a failure.
    bool ok = true;
    ReadBody("b", c.body, c.body.size() / 2, &ok);
    EXPECT_FALSE(ok);
  }
  // A body that ends without its closing delimiter is not finished.
  bool ok = false;
  // The split falls inside the header, after "Conte". Feed has nothing to object to in a body that
  // merely stops, so a caller must also ask Finished().
  Collected got = ReadBody("b", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1", 10, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.events.back(), "unfinished");
}

TEST(WebRequest, FindBytesFindsAnyBytes) {
  // No terminating zero here, and a zero in the middle: only the lengths passed, buffer first and
  // then pattern, bound the search. Results are offsets from 0, and -1 means not found, as for a
  // buffer of length 0.
  const char buffer[] = {'a', '\0', 'b', '\r', '\n', '-', '-', 'x'};
  EXPECT_EQ(FindBytes(buffer, "\r\n--", sizeof buffer, 4), 3);
  EXPECT_EQ(FindBytes(buffer, "\0b", sizeof buffer, 2), 1);
  EXPECT_EQ(FindBytes(buffer, "--y", sizeof buffer, 3), -1);
  EXPECT_EQ(FindBytes(buffer, "a", 0, 1), -1);
}

}  // namespace
