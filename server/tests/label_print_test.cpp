// Disc labels rendered into their print file on a virtual label printer:
// pdfinfo for the page, pdftotext for the lines, pdftoppm pixels for the
// clip (hole and border clear), the title's band and the background picture
// (a grey JPEG drawn grey, a red bitmap red, a damaged bitmap not at all).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "label_print.h"
#include "print/print.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

using qeltest::ShellQuote;

struct Page {
  int width = 0, height = 0, channels = 0;
  std::string pixels;
  int At(int x, int y, int c = 0) const {
    return static_cast<unsigned char>(pixels[(static_cast<size_t>(y) * width + x) * channels + c]);
  }
  // The darkest grey value inside a rectangle.
  int Darkest(int x0, int y0, int x1, int y1) const {
    int darkest = 255;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) darkest = std::min(darkest, At(x, y));
    return darkest;
  }
};

Page ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string data = s.str();
  std::istringstream header(data);
  Page p;
  std::string magic;
  int maxValue = 0;
  header >> magic >> p.width >> p.height >> maxValue;
  header.get();
  p.channels = magic == "P6" ? 3 : 1;
  p.pixels = data.substr(static_cast<size_t>(header.tellg()));
  return p;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 24-bit bitmap of one colour.
std::string SolidBitmap(int side, char r, char g, char b) {
  int row = (side * 3 + 3) / 4 * 4;
  std::string s(54, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  s[0] = 'B';
  s[1] = 'M';
  put32(2, static_cast<uint32_t>(54 + row * side));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(side));
  put32(22, static_cast<uint32_t>(side));
  s[26] = 1;
  s[28] = 24;
  std::string line;
  for (int x = 0; x < side; ++x) line += std::string{b, g, r};
  line.resize(static_cast<size_t>(row), '\0');
  for (int y = 0; y < side; ++y) s += line;
  return s;
}

class LabelPrintTest : public ::testing::Test {
 protected:
  void SetUp() override { qelprint::AddVirtualPrinter({"disc-printer", 300, 300, 120.0, 120.0, folder_.Path()}); }
  void TearDown() override { qelprint::ClearVirtualPrinters(); }

  // Renders at 300 dpi into a PDF and rasterises it at 50 dpi (one page
  // pixel = 6 printer pixels): 236 x 236 pixels for 120 mm.
  Page Render(const LabelRequest& base, DWORD flags, const LabelGeometry& geometry, bool colour = false) {
    LabelRequest request = base;
    request.outputFile = folder_ / "label.prn";
    EXPECT_GT(PrintJobLabel(request, "disc-printer", flags, geometry), 0);
    std::string out = folder_ / "page";
    qeltest::ToolRun run = qeltest::RunTool("pdftoppm -r 50 " + std::string(colour ? "" : "-gray ") +
                                            ShellQuote(request.outputFile) + " " + ShellQuote(out));
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadPnm(out + (colour ? "-1.ppm" : "-1.pgm"));
  }

  qeltest::TempFolder folder_;
  // The disc: 118 mm square at the page's corner, hole radius 11 mm, border 1 mm.
  LabelGeometry disc_{0, 0, 118, 118, 11, 1};
};

TEST_F(LabelPrintTest, DefaultLabelLinesAndTitleInTheirBands) {
  QEL_REQUIRE_TOOL("pdftoppm");
  QEL_REQUIRE_TOOL("pdftotext");
  QEL_REQUIRE_TOOL("pdfinfo");
  LabelRequest request;
  request.defaultLabel = true;
  request.jobNumber = 7;
  request.user = "";
  request.address = "10.1.2.3";
  request.title = "Release|Candidate";
  // printFlags 12 with no user name: the job number line, no user line, the
  // address at 10.7/12 to 11.2/12 of the width.
  Page page = Render(request, 12, disc_);
  std::string pdf = folder_ / "label.prn";
  std::string info = qeltest::Shell("pdfinfo " + ShellQuote(pdf));
  EXPECT_NE(info.find("340.157 x 340.157 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Job label print"), std::string::npos) << info;
  std::string text = qeltest::Shell("pdftotext -layout " + ShellQuote(pdf) + " -");
  std::istringstream lines(text);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    size_t a = line.find_first_not_of(" \f"), b = line.find_last_not_of(' ');
    if (a != std::string::npos) seen.push_back(line.substr(a, b - a + 1));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Release", "Candidate", "Job #7", "IP: 10.1.2.3"})) << text;

  // Area width W = 118 mm at 300 dpi less one pixel; in page pixels /6.
  const double W = (static_cast<int>(118 * 300 / 25.4) - 1) / 6.0;
  auto band = [&](double from, double to) {
    return page.Darkest(static_cast<int>(W / 6), static_cast<int>(from * W), static_cast<int>(W * 5 / 6),
                        static_cast<int>(to * W));
  };
  EXPECT_LT(band(0.7167, 0.8417), 100) << "title in its band (S = 0: to 10.1/12)";
  EXPECT_LT(band(0.85, 0.8917), 100) << "job number line";
  EXPECT_LT(band(10.7 / 12, 11.2 / 12), 100) << "address line";
  EXPECT_GT(band(0.10, 0.70), 200) << "nothing above the title";
}

TEST_F(LabelPrintTest, GreyJpegBackgroundKeepsHoleAndBorderClear) {
  QEL_REQUIRE_TOOL("pdftoppm");
  QEL_REQUIRE_TOOL("cjpeg");
  std::string pgm = "P5\n64 64\n255\n" + std::string(64 * 64, '\x80');
  WriteFile(folder_ / "grey.pgm", pgm);
  ASSERT_EQ(qeltest::RunTool("cjpeg -grayscale -outfile " + ShellQuote(folder_ / "grey.jpg") + " " +
                             ShellQuote(folder_ / "grey.pgm"))
                .status,
            0);
  LabelRequest request;
  request.picture = folder_ / "grey.jpg";
  Page page = Render(request, 0, disc_, true);
  const int centre = static_cast<int>((static_cast<int>(118 * 300 / 25.4) - 1) / 12.0);
  // Grey in the ring, the same in every channel.
  for (int x : {centre - 60, centre + 60, centre + 30}) {
    EXPECT_NEAR(page.At(x, centre, 0), 128, 6) << x;
    EXPECT_EQ(page.At(x, centre, 0), page.At(x, centre, 2)) << x;
  }
  // The hole (radius 11 mm = 21 page pixels) and the corners stay white.
  EXPECT_EQ(page.At(centre, centre), 255);
  EXPECT_EQ(page.At(centre + 15, centre), 255);
  EXPECT_EQ(page.At(1, 1), 255);
  // The border: 1 mm inside the area's edge is clear, 3 mm inside is grey.
  EXPECT_EQ(page.At(centre, 0), 255);
  EXPECT_NEAR(page.At(centre, 6), 128, 6);
}

TEST_F(LabelPrintTest, BitmapBackgroundAndPageWideArea) {
  QEL_REQUIRE_TOOL("pdftoppm");
  WriteFile(folder_ / "red.bmp", SolidBitmap(8, '\xFF', '\0', '\0'));
  LabelRequest request;
  request.picture = folder_ / "red.bmp";
  // Width 0: the whole page is the area; the disc then touches the page's
  // right edge, where the 118 mm area of the other geometry ends before it.
  Page whole = Render(request, 0, LabelGeometry{0, 0, 0, 0, 11, 0}, true);
  int middle = whole.height / 2;
  EXPECT_GT(whole.At(whole.width - 4, middle, 0), 200);
  EXPECT_LT(whole.At(whole.width - 4, middle, 1), 60);
  Page disc = Render(request, 0, disc_, true);
  EXPECT_EQ(disc.At(disc.width - 4, middle, 1), 255);
  EXPECT_LT(disc.At(disc.width - 20, middle, 1), 60);
}

TEST_F(LabelPrintTest, DamagedPicturesDrawNothingAndTheLabelIsStillMade) {
  QEL_REQUIRE_TOOL("pdftoppm");
  std::string bmp = SolidBitmap(8, '\0', '\0', '\0');
  bmp[28] = 8;                         // 8 bits per pixel...
  bmp[46] = '\x2C', bmp[47] = '\x01';  // ...and 300 colours
  WriteFile(folder_ / "absurd.bmp", bmp);
  WriteFile(folder_ / "cut.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  WriteFile(folder_ / "short.bmp", bmp.substr(0, 40));
  for (const char* name : {"absurd.bmp", "cut.jpg", "short.bmp", "missing.bmp"}) {
    SCOPED_TRACE(name);
    LabelRequest request;
    request.picture = folder_ / name;
    Page page = Render(request, 0, disc_);
    EXPECT_GT(page.Darkest(0, 0, page.width, page.height), 250);
  }
}

TEST_F(LabelPrintTest, WithoutAPrinterThereIsNoLabel) {
  LabelRequest request;
  request.outputFile = folder_ / "none.prn";
  EXPECT_EQ(PrintJobLabel(request, "no-such-printer", 0, disc_), -1);
  std::ifstream file(request.outputFile);
  EXPECT_FALSE(file.good());
}

}  // namespace

namespace {

TEST(JobDiscLabel, AutoloaderPrinterGetsThePrintFileOfJobsWithSomethingToPrint) {
  const struct {
    const char* what;
    bool autoloader, printer;
    DWORD flags, labelSize;
    const char* name;
    bool labelled;
  } cases[] = {
      {"picture", true, true, 1, 900, "", true},
      {"name only", true, true, 1, 0, "Backup", true},
      {"default label for every job", true, true, 3, 0, "", true},
      {"nothing to print", true, true, 1, 0, "", false},
      {"printing off", true, true, 2, 900, "Backup", false},
      {"no autoloader", false, true, 3, 900, "Backup", false},
      {"no label printer", true, false, 3, 900, "Backup", false},
  };
  for (const auto& c : cases) {
    CCdxMediumLabel label;
    label.m_badJob = "left from before";
    bool made = JobDiscLabel(c.autoloader, c.printer, c.flags, c.labelSize, c.name, "/q/Job-P1-J000007.prn", label);
    EXPECT_EQ(made, c.labelled) << c.what;
    if (!made) {
      EXPECT_STREQ(label.m_badJob, "left from before") << c.what;
      continue;
    }
    EXPECT_STREQ(label.m_goodJob, "///q/Job-P1-J000007.prn") << c.what;
    EXPECT_TRUE(label.m_badJob.IsEmpty()) << c.what;
    EXPECT_EQ(label.m_thirdSetting, 1u) << c.what;
  }
}

}  // namespace
