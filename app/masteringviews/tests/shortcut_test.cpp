#include "core/tests/capture_log.h"
#include "masteringviews/shortcut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/log.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/resources.h"
#include "ui/testkit/uitest.h"

namespace {

// Writes shell-link files in the published layout, with the parts a test asks for.
struct SLinkSpec {
  std::string localBase;  // with VolumeIDAndLocalBasePath when not empty
  std::string netName;    // with CommonNetworkRelativeLinkAndPathSuffix when not empty
  std::string suffix;
  bool unicodePaths = false;    // link information with the UTF-16 offsets
  bool unicodeStrings = false;  // string data in UTF-16
  std::string arguments;        // none when empty
  bool idList = true;
};

void Put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, unsigned v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Set32(std::string& b, size_t at, unsigned v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::string Wide(const std::string& ascii) {
  std::string out;
  for (char c : ascii) Put16(out, static_cast<unsigned char>(c));
  Put16(out, 0);
  return out;
}

std::string LinkInfo(const SLinkSpec& s) {
  const unsigned header = s.unicodePaths ? 0x24 : 0x1C;
  std::string body;  // everything after the header, offsets from the block start
  unsigned volumeOffset = 0, localOffset = 0, netOffset = 0, suffixOffset = 0, localWide = 0, suffixWide = 0;
  unsigned flags = 0;
  if (!s.localBase.empty()) {
    flags |= 1;
    volumeOffset = header + static_cast<unsigned>(body.size());
    Put32(body, 0x11);  // volume id: size, drive type, serial, label offset, empty label
    Put32(body, 3);
    Put32(body, 0x1234);
    Put32(body, 0x10);
    body += '\0';
    localOffset = header + static_cast<unsigned>(body.size());
    body += s.localBase + '\0';
  }
  if (!s.netName.empty()) {
    flags |= 2;
    netOffset = header + static_cast<unsigned>(body.size());
    const unsigned size = 0x14 + static_cast<unsigned>(s.netName.size()) + 1;
    Put32(body, size);
    Put32(body, 0);     // flags
    Put32(body, 0x14);  // net name offset
    Put32(body, 0);     // device name offset
    Put32(body, 0);     // provider type
    body += s.netName + '\0';
  }
  suffixOffset = header + static_cast<unsigned>(body.size());
  body += s.suffix + '\0';
  if (s.unicodePaths) {
    if (!s.localBase.empty()) {
      localWide = header + static_cast<unsigned>(body.size());
      body += Wide(s.localBase);
    }
    suffixWide = header + static_cast<unsigned>(body.size());
    body += Wide(s.suffix);
  }
  std::string b;
  Put32(b, header + static_cast<unsigned>(body.size()));
  Put32(b, header);
  Put32(b, flags);
  Put32(b, volumeOffset);
  Put32(b, localOffset);
  Put32(b, netOffset);
  Put32(b, suffixOffset);
  if (s.unicodePaths) {
    Put32(b, localWide);
    Put32(b, suffixWide);
  }
  return b + body;
}

std::string Link(const SLinkSpec& s) {
  unsigned flags = 0x02;  // link information
  if (s.idList) flags |= 0x01;
  if (!s.arguments.empty()) flags |= 0x20;
  if (s.unicodeStrings) flags |= 0x80;
  std::string b;
  Put32(b, 0x4C);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  b.append(reinterpret_cast<const char*>(clsid), 16);
  Put32(b, flags);
  Put32(b, 0x20);      // attributes
  b.append(24, '\0');  // three times
  Put32(b, 0);         // file size
  Put32(b, 0);         // icon index
  Put32(b, 1);         // show normal
  b.append(12, '\0');  // hot key and reserved
  if (s.idList) {
    // One root item (the computer) and the terminator.
    const unsigned char computer[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                        0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
    Put16(b, 22);
    Put16(b, 20);
    b += '\x1F';
    b += '\x50';
    b.append(reinterpret_cast<const char*>(computer), 16);
    Put16(b, 0);
  }
  b += LinkInfo(s);
  if (!s.arguments.empty()) {
    Put16(b, static_cast<unsigned>(s.arguments.size()));
    if (s.unicodeStrings) {
      std::string w = Wide(s.arguments);
      b += w.substr(0, w.size() - 2);
    } else {
      b += s.arguments;
    }
  }
  Put32(b, 0);  // no extra data
  return b;
}

std::optional<SShellLinkTarget> Parse(const std::string& bytes) {
  return ParseShellLink(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

using coretest::CaptureLog;

struct SGoodCase {
  const char* name;
  SLinkSpec spec;
  std::string path, arguments;
  const char* lnkinfoPath;  // the line lnkinfo prints for the target
};

const std::vector<SGoodCase>& GoodCases() {
  static const std::vector<SGoodCase> cases = {
      {"ansi", {"C:\\Data\\", "", "notes.txt"}, "C:\\Data\\notes.txt", "", "Local path"},
      {"utf16 paths", {"C:\\Daten\\", "", "brief.txt", true}, "C:\\Daten\\brief.txt", "", "Local path"},
      {"no id list", {"C:\\x\\", "", "y", false, false, "", false}, "C:\\x\\y", "", "Local path"},
      {"ansi arguments",
       {"C:\\bin\\", "", "tool.exe", false, false, "-v now"},
       "C:\\bin\\tool.exe",
       "-v now",
       "Command line arguments"},
      {"utf16 arguments",
       {"C:\\bin\\", "", "tool.exe", false, true, "--all"},
       "C:\\bin\\tool.exe",
       "--all",
       "Command line arguments"},
      {"network", {"", "\\\\server\\share", "docs\\a.txt"}, "\\\\server\\share\\docs\\a.txt", "", "Network path"},
      // With both, the network path comes first.
      {"network over local", {"Z:\\", "\\\\nas\\media", "film.iso"}, "\\\\nas\\media\\film.iso", "", "Network path"},
  };
  return cases;
}

TEST(ShellLink, ReadsTargetAndArguments) {
  for (const SGoodCase& c : GoodCases()) {
    auto target = Parse(Link(c.spec));
    ASSERT_TRUE(target.has_value()) << c.name;
    EXPECT_STREQ(target->path.GetString(), c.path.c_str()) << c.name;
    EXPECT_STREQ(target->arguments.GetString(), c.arguments.c_str()) << c.name;
  }
}

// lnkinfo reads the same files: the target it prints is the one we read.
TEST(ShellLink, AgreesWithLnkinfo) {
  if (!qeltest::ToolInstalled("lnkinfo")) GTEST_SKIP() << "lnkinfo not installed";
  qeltest::TempFolder dir("lnk");
  for (const SGoodCase& c : GoodCases()) {
    const std::string file = dir / "case.lnk";
    ASSERT_TRUE(qeltest::WriteFileText(file, Link(c.spec)));
    const qeltest::ToolRun run = qeltest::RunTool("lnkinfo " + qeltest::ShellQuote(file));
    ASSERT_TRUE(run.Ok()) << c.name << run.output;
    const std::string expected = c.arguments.empty() ? c.path : c.arguments;
    std::string found;
    for (const std::string& line : qeltest::SplitLines(run.output)) {
      if (line.find(c.lnkinfoPath) != std::string::npos && line.find(':') != std::string::npos) {
        found = line.substr(line.find(':') + 1);
        found.erase(0, found.find_first_not_of(" \t"));
      }
    }
    EXPECT_EQ(found, expected) << c.name << "\n" << run.output;
  }
}

TEST(ShellLink, EveryTruncationIsRefused) {
  for (const SGoodCase& c : GoodCases()) {
    std::string bytes = Link(c.spec);
    bytes.resize(bytes.size() - 4);  // the extra-data terminator is not needed
    ASSERT_TRUE(Parse(bytes).has_value()) << c.name;
    for (size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(Parse(bytes.substr(0, cut)).has_value()) << c.name << " cut at " << cut;
  }
}

TEST(ShellLink, BadOffsetsAndUnterminatedStringsAreRefused) {
  const std::string good = Link({"C:\\Data\\", "", "notes.txt"});
  const size_t info = 0x4C + 2 + 22;  // after the header and the id list
  struct SDamage {
    const char* name;
    size_t at;
    unsigned value;
  } damages[] = {
      {"header size", 0, 0x4D},
      {"id list size past the end", 0x4C, 0xFFFF},
      {"link info size past the end", info, 0x7FFFFFFF},
      {"link info header size above its size", info + 4, 0x1000},
      {"local path offset past the block", info + 16, 0x400},
      {"suffix offset past the block", info + 24, 0x400},
  };
  for (const SDamage& d : damages) {
    std::string bytes = good;
    if (d.at == 0x4C) bytes[d.at] = bytes[d.at + 1] = static_cast<char>(0xFF);
    else Set32(bytes, d.at, d.value);
    EXPECT_FALSE(Parse(bytes).has_value()) << d.name;
  }
  // The suffix is the link information's last string: without its zero the
  // block ends inside it.
  std::string bytes = good;
  const size_t suffixEnd = bytes.rfind(std::string("notes.txt") + '\0') + 9;
  bytes[suffixEnd] = 'x';
  EXPECT_FALSE(Parse(bytes).has_value());
  // Not a shell link at all.
  bytes = good;
  bytes[8] = 0x55;
  EXPECT_FALSE(Parse(bytes).has_value());
}

class ResolveShortcutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::UseProgramModule();
    AfxSetResourceHandle(win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc"));
  }
  qeltest::TempFolder dir{"shortcut"};
  CaptureLog log;
};

TEST_F(ResolveShortcutTest, ExistingTargetsResolveOthersComeBackWithEvent) {
  ASSERT_TRUE(qeltest::WriteFileText(dir / "target.txt", "x"));
  const std::string folder = dir.Path() + "/";
  struct SCase {
    const char* name;
    SLinkSpec spec;
    const char* file;  // written as this name; resolved as `asked`
    const char* asked;
    std::string expected;  // empty: the asked path itself, with event 6624
  } cases[] = {
      {"existing file", {folder, "", "target.txt"}, "a.lnk", "a.lnk", folder + "target.txt"},
      {"existing folder", {dir.Path(), "", ""}, "b.LNK", "b.LNK", dir.Path()},
      {".lnk appended", {folder, "", "target.txt"}, "c.lnk", "c", folder + "target.txt"},
      {"drive root", {"C:\\", "", ""}, "d.lnk", "d.lnk", "C:\\"},
      {"missing target", {folder, "", "gone.txt"}, "e.lnk", "e.lnk", ""},
      {"arguments name no file", {folder, "", "target.txt", false, false, "-x"}, "f.lnk", "f.lnk", ""},
      {"network path", {"", "\\\\server\\share", "target.txt"}, "g.lnk", "g.lnk", ""},
      {"no such shortcut", {folder, "", "target.txt"}, "h.lnk", "missing.lnk", ""},
  };
  for (const SCase& c : cases) {
    ASSERT_TRUE(qeltest::WriteFileText(dir / c.file, Link(c.spec)));
    log.ids.clear();
    const CString asked((dir / c.asked).c_str());
    const CString got = ResolveShortcut(asked, &log);
    if (c.expected.empty()) {
      EXPECT_STREQ(got.GetString(), asked.GetString()) << c.name;
      EXPECT_EQ(log.ids, std::vector<DWORD>{6624}) << c.name;
    } else {
      EXPECT_STREQ(got.GetString(), c.expected.c_str()) << c.name;
      EXPECT_TRUE(log.ids.empty()) << c.name;
    }
  }
  // A truncated shortcut and no log: the path itself, nothing else happens.
  const std::string whole = Link({folder, "", "target.txt"});
  ASSERT_TRUE(qeltest::WriteFileText(dir / "t.lnk", whole.substr(0, 60)));
  EXPECT_STREQ(ResolveShortcut(CString((dir / "t.lnk").c_str()), nullptr).GetString(), (dir / "t.lnk").c_str());
}

// A named pipe called like a shortcut, with no writer (an explorer pane
// resolves every shortcut it shows for its icon): it is no shortcut, and the
// window goes on at once.
TEST_F(ResolveShortcutTest, NamedPipeIsNoShortcutAndIsNotWaitedFor) {
  const std::string fifo = dir / "pipe.lnk";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<CString> resolved = std::async(std::launch::async,
                                             [&] { return ResolveShortcut(CString(fifo.c_str()), nullptr); });
  const bool waited = resolved.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  if (waited) {
    // A writer lets a blocked open go, so that the test ends.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  EXPECT_STREQ(resolved.get().GetString(), fifo.c_str());
  EXPECT_FALSE(waited) << "the open waited for a writer";
}

}  // namespace
