// The image engine on hostile trees: each fault is one row of a table with
// the smallest tree that shows it, and the image is read back by
// independent tools (7z for UDF names, isoinfo for ISO 9660 identifiers).
// Rows cover UDF names (characters beyond the basic plane, long names,
// names changed for 8-bit identifiers), the ISO 9660 separator of names
// without extension, layout errors that say what was wrong with the whole
// path, files that change after the layout, too many entries, and images
// written to a character device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "image/engine.h"
#include "image/folder_source.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using qeltest::Shell;

void Put(const fs::path& path, const std::string& text) { qeltest::WriteFileText(path.string(), text); }
std::string Get(const fs::path& path) { return qeltest::ReadFileText(path.string()); }

// Keeps the text of every logged event.
class CaptureLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override {
    ids.push_back(event->dwMessageId);
    texts.push_back(event->szText);
    delete event;
  }
  std::string All() const {
    std::string all;
    for (const std::string& t : texts) all += t;
    return all;
  }
  std::vector<DWORD> ids;
  std::vector<std::string> texts;
};

CCdpImageData Settings(DWORD flags) {
  CCdpImageData s;
  s.m_flags = flags | CDP_FLAG_NO_TRAILER;
  s.m_capacity = 0xFFFFFFF0u;
  std::strcpy(s.m_volumeId, "HOSTILE");
  return s;
}

// Every file below `root`, as relative path -> content.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = Get(e.path());
  }
  return files;
}

// The UDF side of an image as 7z extracts it.
std::map<std::string, std::string> UdfFiles(const fs::path& image, const fs::path& out) {
  int rc = 0;
  std::string log = Shell("7z x -y -tudf -o'" + out.string() + "' '" + image.string() + "'", &rc);
  EXPECT_EQ(rc, 0) << log;
  return Files(out);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct UdfNameCase {
  const char* name;
  bool dvdVideo;                   // a VIDEO_TS folder: 8-bit identifiers
  std::vector<std::string> files;  // names in the root, each holding its own name
  // Names 7z must show (the others must at least keep their content and
  // extension).
  std::vector<std::string> kept;
  size_t longest;  // the longest name 7z shows, in characters (0: no check)
};

void PrintTo(const UdfNameCase& c, std::ostream* os) { *os << c.name; }

size_t Characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

class UdfNames : public ::testing::TestWithParam<UdfNameCase> {};

TEST_P(UdfNames, EveryFileKeepsItsContentAndExtension) {
  const UdfNameCase& c = GetParam();
  qeltest::TempFolder dir("qelhostile");
  fs::path src = fs::path(dir.Path()) / "src";
  fs::create_directory(src);
  for (const std::string& f : c.files) Put(src / f, f);
  if (c.dvdVideo) {
    fs::create_directory(src / "VIDEO_TS");
    Put(src / "VIDEO_TS" / "VIDEO_TS.IFO", "ifo");
  }
  fs::path img = fs::path(dir.Path()) / "out.iso";
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  int result = -1;
  ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, nullptr, &result), 1) << result;
  std::map<std::string, std::string> got = UdfFiles(img, fs::path(dir.Path()) / "x");
  // One file per source file, each with its content and its extension.
  std::set<std::string> contents;
  size_t longest = 0;
  for (const auto& [name, content] : got) {
    if (name.rfind("VIDEO_TS/", 0) == 0) continue;
    contents.insert(content);
    ASSERT_EQ(fs::path(name).extension(), fs::path(content).extension()) << name;
    longest = std::max(longest, Characters(name));
  }
  EXPECT_EQ(contents, std::set<std::string>(c.files.begin(), c.files.end()));
  for (const std::string& k : c.kept) {
    ASSERT_TRUE(got.count(k)) << k;
    EXPECT_EQ(got[k], k);
  }
  if (c.longest != 0) {
    EXPECT_EQ(longest, c.longest);
  }
}

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kBeam = "\xF0\x9F\x98\x81";  // U+1F601
const std::string kZhe = "\xD0\x96";           // U+0416, beyond 8 bits

INSTANTIATE_TEST_SUITE_P(
    Table, UdfNames,
    ::testing::Values(
        // Characters beyond the basic plane are kept as surrogate pairs.
        UdfNameCase{"beyond_bmp", false, {kGrin + ".txt", kBeam + ".txt"}, {kGrin + ".txt", kBeam + ".txt"}, 0},
        // Names of more than 127 characters up to U+00FF keep every
        // character: 8-bit identifiers hold 254.
        UdfNameCase{"long_latin",
                    false,
                    {std::string(130, 'P') + "_one.txt", std::string(130, 'P') + "_two.txt"},
                    {std::string(130, 'P') + "_one.txt", std::string(130, 'P') + "_two.txt"},
                    138},
        // Names that need 16 bits and are longer than 127 characters are cut,
        // keep their extension and stay apart.
        UdfNameCase{"long_wide", false, {Repeat(kZhe, 120) + "_one.txt", Repeat(kZhe, 120) + "_two.txt"}, {}, 127},
        // 8-bit identifiers: names longer than 254 characters are cut and
        // stay apart; characters beyond 8 bits become "_" and the names stay
        // apart.
        UdfNameCase{"narrow_long", true, {std::string(250, 'Q') + "1.txt", std::string(250, 'Q') + "2.txt"}, {}, 254},
        UdfNameCase{"narrow_beyond", true, {kGrin + ".txt", kBeam + ".txt", "_.txt"}, {"_.txt"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileTree, FileWithoutExtensionGetsTheSeparator) {
  qeltest::TempFolder dir("qelhostile");
  fs::path src = fs::path(dir.Path()) / "src";
  fs::create_directory(src);
  Put(src / "A", "a");
  Put(src / "B.", "b");
  fs::path img = fs::path(dir.Path()) / "out.iso";
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
  int result = -1;
  ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, nullptr, &result), 1) << result;
  std::string listing = Shell("isoinfo -l -i '" + img.string() + "'");
  EXPECT_NE(listing.find(" A.;1"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" B.;1"), std::string::npos) << listing;
  EXPECT_EQ(Shell("isoinfo -i '" + img.string() + "' -x '/A.;1'"), "a");
}

// Layout errors: each kind of entry says what is wrong with it, with the
// whole path, also when the path is longer than one log record holds.
TEST(HostileTree, LayoutErrorsSayWhatWasWrongWithTheWholePath) {
  qeltest::TempFolder dir("qelhostile");
  fs::path src = fs::path(dir.Path()) / "src";
  fs::path deep = src;
  for (int i = 0; i < 3; ++i) deep /= std::string(200, char('a' + i));
  fs::create_directories(deep);
  ASSERT_EQ(::mkfifo((deep / "pipe").c_str(), 0644), 0);
  fs::create_symlink("nowhere", src / "dangling");
  fs::create_directory(src / "sub");
  fs::create_directory_symlink("..", src / "sub" / "up");
  struct Row {
    fs::path path;
    const char* reason;
  } rows[] = {{deep / "pipe", "named pipe (FIFO)"},
              {src / "dangling", "symbolic link whose target does not exist"},
              {src / "sub" / "up", "symbolic-link loop"}};
  CaptureLog log;
  fs::path img = fs::path(dir.Path()) / "out.iso";
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET);
  int result = -1;
  SCdpFailure failure;
  EXPECT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, &log, &result, &failure), 0);
  EXPECT_EQ(result, kCdpSourceFailed);
  EXPECT_FALSE(fs::exists(img));
  std::string all = log.All();
  for (const Row& r : rows) {
    size_t at = all.find(r.path.string() + " cannot go into the image: ");
    ASSERT_NE(at, std::string::npos) << r.path << "\n" << all;
    EXPECT_NE(all.find(r.reason, at), std::string::npos) << r.reason;
  }
  for (DWORD id : log.ids) EXPECT_EQ(id, 16688u + kCdpSourceFailed);
  // The failure names the first problem and counts the others.
  EXPECT_FALSE(failure.path.empty());
  EXPECT_NE(CdpFailureText(failure).find("2 more problems"), std::string::npos) << CdpFailureText(failure);
}

// A file that changes between the layout and the production: the
// production ends with 112, and the result and the log name the file.
struct ChangeCase {
  const char* name;
  std::function<void(const fs::path&)> change;
  const char* reason;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class FileChangesAfterLayout : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FileChangesAfterLayout, ProductionNamesTheFile) {
  const ChangeCase& c = GetParam();
  if (::geteuid() == 0 && std::string(c.name) == "unreadable") GTEST_SKIP() << "root reads every file";
  qeltest::TempFolder dir("qelhostile");
  fs::path src = fs::path(dir.Path()) / "src";
  fs::create_directories(src / "inner");
  Put(src / "first.bin", std::string(5000, 'f'));
  fs::path file = src / "inner" / "file.bin";
  Put(file, std::string(10000, 'x'));
  CCdpBaseDirInterface source(src.c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  CaptureLog log;
  cdp.SetLog(&log);
  c.change(file);
  DWORD bs = 0, off = 0;
  ASSERT_EQ(cdp.Start(bs, off, 8 * 2048, 2048, 0), 0);
  DWORD blocks = 0;
  while (blocks < cdp.Size() && cdp.BufferGet(1) != nullptr) {
    cdp.BufferRelease();
    ++blocks;
  }
  EXPECT_LT(blocks, cdp.Size());
  EXPECT_EQ(cdp.Stop(FALSE), kCdpSourceFailed);
  EXPECT_EQ(cdp.Failure().path, file.string());
  EXPECT_EQ(cdp.Failure().item, "file data");
  EXPECT_NE(cdp.Failure().reason.find(c.reason), std::string::npos) << cdp.Failure().reason;
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_EQ(log.ids[0], 16688u + kCdpSourceFailed);
  EXPECT_EQ(log.texts[0], CdpFailureText(cdp.Failure()));
  EXPECT_NE(log.texts[0].find(file.string()), std::string::npos) << log.texts[0];
  settings.SetFileSystemInterface(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileChangesAfterLayout,
    ::testing::Values(ChangeCase{"shrinks", [](const fs::path& f) { Put(f, std::string(100, 'x')); }, "shrank"},
                      ChangeCase{"grows", [](const fs::path& f) { Put(f, std::string(20000, 'x')); }, "grew"},
                      ChangeCase{"disappears", [](const fs::path& f) { fs::remove(f); }, "no longer exists"},
                      ChangeCase{"unreadable", [](const fs::path& f) { fs::permissions(f, fs::perms::none); },
                                 "cannot be opened"},
                      ChangeCase{"becomes_fifo",
                                 [](const fs::path& f) {
                                   fs::remove(f);
                                   ::mkfifo(f.c_str(), 0644);
                                 },
                                 "no longer a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// CdpImageFromBaseDir removes the image file it wrote when a file fails.
// The failing file is a kernel attribute file: it reports 4,096 bytes and
// delivers a few, so the production fails after the layout whoever runs
// the test.
TEST(HostileTree, PartialImageFileIsRemoved) {
  const fs::path attribute = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (fs::file_size(attribute, ec) != 4096 || Get(attribute).size() >= 4096) {
    GTEST_SKIP() << "no kernel attribute file to stand for a file that shrinks";
  }
  qeltest::TempFolder dir("qelhostile");
  fs::path src = fs::path(dir.Path()) / "src";
  fs::create_directory(src);
  Put(src / "a.bin", std::string(100000, 'a'));
  fs::create_symlink(attribute, src / "short.bin");
  CaptureLog log;
  fs::path img = fs::path(dir.Path()) / "out.iso";
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET);
  int result = -1;
  SCdpFailure failure;
  EXPECT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, &log, &result, &failure), 0);
  EXPECT_EQ(result, kCdpSourceFailed);
  EXPECT_EQ(failure.path, (src / "short.bin").string());
  EXPECT_NE(failure.reason.find("ended"), std::string::npos) << failure.reason;
  EXPECT_FALSE(fs::exists(img));
  EXPECT_NE(log.All().find((src / "short.bin").string()), std::string::npos) << log.All();
}

TEST(HostileTree, ImageGoesToACharacterDevice) {
  qeltest::TempFolder dir("qelhostile");
  fs::path src = fs::path(dir.Path()) / "src";
  fs::create_directory(src);
  Put(src / "a.txt", "a");
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  int result = -1;
  EXPECT_EQ(CdpImageFromBaseDir(src.c_str(), "/dev/null", settings, nullptr, nullptr, &result), 1) << result;
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A source of many empty files in folders of 1,000, without disk.
class ManyEntries : public CCdpFileSysInterface {
 public:
  explicit ManyEntries(DWORD files) : m_files(files) {}
  void* FindFirst(DWORD parent, CCdpObject* object) override {
    m_next[parent] = 0;
    return FindNext(reinterpret_cast<void*>(static_cast<uintptr_t>(parent) + 1), object)
               ? reinterpret_cast<void*>(static_cast<uintptr_t>(parent) + 1)
               : CDP_INVALID_HANDLE;
  }
  int FindNext(void* find, CCdpObject* object) override {
    DWORD parent = static_cast<DWORD>(reinterpret_cast<uintptr_t>(find) - 1);
    auto* e = static_cast<CCdpFileData*>(object);
    DWORD& next = m_next[parent];
    DWORD folders = (m_files + 999) / 1000;
    if (parent == 0) {
      if (next >= folders) return 0;
      e->m_attributes = CDP_ATTR_FOLDER;
      e->m_sourceValue = ++next;
      std::snprintf(e->m_longName, sizeof(e->m_longName), "folder%u", next);
      return 1;
    }
    DWORD first = (parent - 1) * 1000;
    if (next >= 1000 || first + next >= m_files) return 0;
    e->m_attributes = 0x20;
    e->m_size = 0;
    e->m_sourceValue = 0x80000000u + first + next;
    std::snprintf(e->m_longName, sizeof(e->m_longName), "f%u.txt", first + next);
    ++next;
    return 1;
  }
  int FindClose(void*) override { return 1; }

 private:
  DWORD m_files;
  std::map<DWORD, DWORD> m_next;
};

TEST(HostileTree, TooManyEntriesSayHowManyAndTheLimit) {
  // 196,608 nodes hold the root, 200 folders and 196,407 files.
  for (DWORD files : {196407u, 196408u, 200000u}) {
    ManyEntries source(files);
    CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
    settings.SetFileSystemInterface(&source);
    int result = -1;
    CCdp cdp(nullptr, settings, result);
    settings.SetFileSystemInterface(nullptr);
    const ULONGLONG nodes = 1ull + (files + 999) / 1000 + files;
    if (nodes <= kCdpMaxNodes) {
      EXPECT_EQ(result, 0) << files;
      continue;
    }
    EXPECT_EQ(result, kCdpTooManyEntries) << files;
    EXPECT_EQ(cdp.Failure().count, nodes);
    EXPECT_EQ(cdp.Failure().limit, kCdpMaxNodes);
    std::string text = CdpFailureText(cdp.Failure());
    EXPECT_NE(text.find(std::to_string(nodes)), std::string::npos) << text;
    EXPECT_NE(text.find("196608"), std::string::npos) << text;
  }
}

}  // namespace
