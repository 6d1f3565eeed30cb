// The print layer: documents written as PDF (checked with pdfinfo, pdftotext
// and pdftoppm), the even-odd clip of a disc label, word wrap, virtual
// queues, and the picture readers against good, damaged and absurd files
// (JPEG decodes compared with djpeg's).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "print/print.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

using namespace qelprint;
using qeltest::ShellQuote;

// Checks the print layer from outside. The page tests draw into a PDF in a temporary folder and
// let poppler's tools report on it; the picture tests write files byte by byte and compare the
// decoded pixels with known values or with djpeg's output. The helpers assemble bitmaps and parse
// what the tools produce. Page tests keep one order: context, StartDoc, StartPage, drawing,
// EndPage, EndDoc, and only then is the PDF read.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string and no error, so the caller's own checks have
// to notice it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stores the low byte first, as bitmap files require: 300 (0x012C) becomes 2C 01. It overwrites in
// place, so the string must already reach at + 2.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
// Little-endian like Put16: 54 becomes 36 00 00 00. A negative number cast to uint32_t keeps its
// two's complement bits, so -1 is stored as FF FF FF FF.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A bitmap file: `bits` per pixel, the given palette (BGRA entries) and rows
// (already padded), bottom-up unless topDown.
std::string Bitmap(int width, int height, int bits, const std::string& palette, const std::string& rows,
                   bool topDown = false, uint32_t coloursUsed = 0) {
  // 14 bytes of file header and 40 of info header. Fields not set below stay zero, among them the
  // compression at offset 30, where zero means uncompressed.
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 2, static_cast<uint32_t>(54 + palette.size() + rows.size()));
  // The pixels start right after the palette: at 54 without one, at 62 with two entries of four
  // bytes.
  Put32(s, 10, static_cast<uint32_t>(54 + palette.size()));
  Put32(s, 14, 40);
  Put32(s, 18, static_cast<uint32_t>(width));
  // A negative height is how the format marks rows stored from the top down.
  Put32(s, 22, static_cast<uint32_t>(topDown ? -height : height));
  Put16(s, 26, 1);
  Put16(s, 28, static_cast<uint16_t>(bits));
  // Zero stands for the full table of the depth, such as 256 entries for 8 bits.
  Put32(s, 46, coloursUsed);
  return s + palette + rows;
}

// Reads a binary PGM/PPM written by pdftoppm or djpeg.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::string pixels;
  // Rows follow each other without padding. In a picture 48 wide with 3 channels, At(5, 2, 1)
  // reads byte (2 * 48 + 5) * 3 + 1 = 304. The cast matters where char is signed: white would
  // otherwise come back as -1. Coordinates are not checked.
  int At(int x, int y, int c = 0) const {
    return static_cast<unsigned char>(pixels[(static_cast<size_t>(y) * width + x) * channels + c]);
  }
};
Pnm ReadPnm(const std::string& path) {
  Pnm p;
  std::string data = ReadFile(path);
  std::istringstream in(data);
  std::string magic;
  int maxValue = 0;
  in >> magic >> p.width >> p.height >> maxValue;
  // One whitespace byte ends the header, and just that one may be dropped. Skipping whitespace
  // with >> would also eat pixels that look like it, such as the value 32 in the grey ramp below.
  in.get();
  p.channels = magic == "P6" ? 3 : 1;
  p.pixels = data.substr(static_cast<size_t>(in.tellg()));
  return p;
}

// The value of one "Name:   value" line of pdfinfo.
std::string InfoField(const std::string& info, const std::string& name) {
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    // Searching backwards from position 0 can match only at the start of the line. The colon stops
    // "Page" from matching "Pages:".
    if (line.rfind(name + ":", 0) != 0) continue;
    // Begins just past the colon and skips the padding; a line with nothing but spaces there gives
    // an empty value.
    size_t at = line.find_first_not_of(' ', name.size() + 1);
    return at == std::string::npos ? "" : line.substr(at);
  }
  return "";
}

// The scheme alone sets the local cases apart: file:/tmp/x is on this machine too, yet it does not
// count as a local printer port.
TEST(PrintQueues, LocalPortsAreUsbAndParallel) {
  const struct {
    const char* uri;
    bool local;
  } cases[] = {{"usb://Maker/Disc%20Printer?serial=1", true},
               {"parallel:/dev/lp0", true},
               {"ipp://host/printers/x", false},
               {"socket://10.0.0.1:9100", false},
               {"", false},
               {"file:/tmp/x", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLocalPrinterPort(c.uri), c.local) << c.uri;
}

// A context is refused for an unknown name, an empty name and a resolution of zero.
TEST(PrintQueues, UnknownQueueHasNoContext) {
  EXPECT_EQ(CreateDC("no-such-queue-for-the-print-test"), nullptr);
  EXPECT_EQ(CreateDC(""), nullptr);
  EXPECT_EQ(CreateFileDC(0, 300, 100, 100), nullptr);
}

TEST(PrintQueues, VirtualQueueKeepsEachDocumentAndReportsItsSize) {
  QEL_REQUIRE_TOOL("pdfinfo");
  qeltest::TempFolder folder;
  AddVirtualPrinter({"label-test", 300, 600, 120.0, 118.0, folder.Path()});
  bool listed = false;
  // Looks for the name and not for a count, since the machine running the test may have queues of
  // its own.
  for (const PrinterEntry& entry : EnumPrinters()) listed = listed || entry.name == "label-test";
  EXPECT_TRUE(listed);
  HPDC dc = CreateDC("label-test");
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 600);
  // 120 mm at 300 dpi is 1417.3 and is cut to 1417; 118 mm at 600 dpi is 2787.4 and is cut to
  // 2787. The two resolutions differ so that swapped axes would show.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), static_cast<int>(120.0 * 300 / 25.4));
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), static_cast<int>(118.0 * 600 / 25.4));
  // Without an output path the document goes to the queue's folder, under the job number that
  // EndDoc returns.
  ASSERT_EQ(StartDoc(dc, "Job label print", nullptr), 1);
  StartPage(dc);
  EndPage(dc);
  int job = EndDoc(dc);
  DeleteDC(dc);
  // Done before the next fatal assertion, which would leave the test and keep the queue registered
  // for later ones.
  ClearVirtualPrinters();
  ASSERT_GT(job, 0);
  std::string pdf = folder / ("job-" + std::to_string(job) + ".pdf");
  // A point is 1/72 inch, so the page should measure 120 / 25.4 * 72 = 340.157 by 118 / 25.4 * 72
  // = 334.488.
  std::string info = qeltest::Shell("pdfinfo " + ShellQuote(pdf));
  EXPECT_EQ(InfoField(info, "Pages"), "1") << info;
  // 120 x 118 mm in points.
  EXPECT_EQ(InfoField(info, "Page size"), "340.157 x 334.488 pts") << info;
  EXPECT_NE(info.find("Job label print"), std::string::npos) << info;
}

TEST(PrintDrawing, ClipIsTheRingBetweenTheEllipses) {
  QEL_REQUIRE_TOOL("pdftoppm");
  qeltest::TempFolder folder;
  HPDC dc = CreateFileDC(100, 100, 50.8, 50.8);  // 200 x 200 pixels
  ASSERT_NE(dc, nullptr);
  std::string pdf = folder / "ring.pdf";
  ASSERT_EQ(StartDoc(dc, "ring", pdf.c_str()), 1);
  StartPage(dc);
  // Both ellipses are circles around (100, 100), with radii 90 and 20. Drawing should reach only
  // the points between 20 and 90 pixels from the centre.
  SetClipEllipseWithHole(dc, RECT{10, 10, 190, 190}, RECT{80, 80, 120, 120});
  Picture black;
  black.width = black.height = 2;
  // 2 x 2 pixels of 3 bytes, all zero, which is black.
  black.rgb.assign(12, 0);
  // Covers the whole page, so whatever stays white was held back by the clip.
  StretchPicture(dc, 0, 0, 200, 200, black);
  EndPage(dc);
  ASSERT_EQ(EndDoc(dc), 1);
  DeleteDC(dc);
  // Rendered at the context's own 100 dpi, so one pixel of the result is one device unit.
  ASSERT_EQ(qeltest::RunTool("pdftoppm -r 100 -gray " + ShellQuote(pdf) + " " + ShellQuote(folder / "ring")).status, 0);
  Pnm page = ReadPnm(folder / "ring-1.pgm");
  ASSERT_EQ(page.width, 200);
  // (110, 100) is 10 from the centre, inside the hole, and stays white; (150, 100) is 50 away and
  // turns black; (100, 3) is 97 away, beyond the outer edge, and stays white.
  const struct {
    int x, y, value;
  } points[] = {{100, 100, 255}, {110, 100, 255}, {5, 5, 255},   {100, 3, 255},  {100, 30, 0},
                {150, 100, 0},   {40, 100, 0},    {100, 160, 0}, {195, 195, 255}};
  // The tolerance allows for small differences in rendering. No point lies closer than 7 pixels to
  // an edge, so smoothing there does not reach them.
  for (const auto& p : points) EXPECT_NEAR(page.At(p.x, p.y), p.value, 40) << p.x << "," << p.y;
}

TEST(PrintDrawing, TextBreaksAtLinesAndWordsAndIsCentred) {
  QEL_REQUIRE_TOOL("pdftotext");
  qeltest::TempFolder folder;
  HPDC dc = CreateFileDC(300, 300, 100, 100);
  ASSERT_NE(dc, nullptr);
  std::string pdf = folder / "text.pdf";
  ASSERT_EQ(StartDoc(dc, "text", pdf.c_str()), 1);
  StartPage(dc);
  SelectFont(dc, "Arial", 12);
  RECT wide{0, 0, 1100, 1100};
  // The return value is the height of the text drawn; this single line is the measure for the two
  // calls that follow.
  int one = DrawText(dc, "Release", wide, DT_CENTER | DT_WORDBREAK);
  int two = DrawText(dc, "Release\nCandidate", RECT{0, 200, 1100, 1100}, DT_CENTER | DT_WORDBREAK);
  // Narrow: the words no longer fit on one line.
  int wrapped = DrawText(dc, "alpha beta gamma delta", RECT{400, 600, 700, 1100}, DT_CENTER | DT_WORDBREAK);
  EndPage(dc);
  ASSERT_EQ(EndDoc(dc), 1);
  DeleteDC(dc);
  EXPECT_GT(one, 0);
  EXPECT_NEAR(two, 2 * one, 2);
  // How many lines the phrase takes depends on the font's widths, so only a minimum of two is
  // required.
  EXPECT_GE(wrapped, 2 * one - 2);
  std::string text = qeltest::Shell("pdftotext -layout " + ShellQuote(pdf) + " -");
  EXPECT_NE(text.find("Release"), std::string::npos) << text;
  EXPECT_NE(text.find("Candidate"), std::string::npos) << text;
  // Wrapped words land on separate lines of the output, so the unbroken phrase must not be found.
  EXPECT_EQ(text.find("alpha beta gamma delta"), std::string::npos) << text;
  // The font comes from fontconfig: Arial is served by Liberation Sans.
  std::string fonts = qeltest::Shell("pdffonts " + ShellQuote(pdf));
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
}

TEST(PrintPictures, BitmapsOfEachDepthAreRead) {
  qeltest::TempFolder folder;
  // 24 bits, 2 x 2, bottom-up: the first stored row is the bottom one.
  std::string rows24 = std::string("\x00\x00\xFF\x00\xFF\x00", 6) + std::string(2, '\0') +
                       std::string("\xFF\x00\x00\xFF\xFF\xFF", 6) + std::string(2, '\0');
  // Pixels are stored blue, green, red. Two of them take 6 bytes, and each row is padded to a
  // multiple of four, here 8.
  WriteFile(folder / "24.bmp", Bitmap(2, 2, 24, "", rows24));
  Picture p;
  ASSERT_TRUE(LoadBitmapFile(folder / "24.bmp", p));
  ASSERT_EQ(p.width, 2);
  ASSERT_EQ(p.height, 2);
  // Top row: blue, white; bottom row: red, green.
  EXPECT_EQ(std::vector<uint8_t>(p.rgb.begin(), p.rgb.begin() + 6), (std::vector<uint8_t>{0, 0, 255, 255, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(p.rgb.begin() + 6, p.rgb.end()), (std::vector<uint8_t>{255, 0, 0, 0, 255, 0}));
  // 8 bits, top-down, a two-entry table (colours used 2); index 7 is past it.
  std::string palette = std::string("\x80\x80\x80\x00\x00\x00\xFF\x00", 8);
  // Three index bytes and one of padding. The string lengths are given explicitly because the data
  // contains zero bytes, at which a plain C string would end.
  WriteFile(folder / "8.bmp", Bitmap(3, 1, 8, palette, std::string("\x00\x01\x07\x00", 4), true, 2));
  // Reuses p from the previous load, so old pixels left behind would fail the comparison.
  ASSERT_TRUE(LoadBitmapFile(folder / "8.bmp", p));
  // Indexes 0 and 1 give the table's grey and red; index 7 has no entry and must come out black.
  EXPECT_EQ(p.rgb, (std::vector<uint8_t>{128, 128, 128, 255, 0, 0, 0, 0, 0}));
  // 1 bit: 0b10100000.
  std::string mono = std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
  WriteFile(folder / "1.bmp", Bitmap(3, 1, 1, mono, std::string("\xA0\x00\x00\x00", 4)));
  ASSERT_TRUE(LoadBitmapFile(folder / "1.bmp", p));
  // The highest bit is the leftmost pixel, so 1, 0, 1 reads as white, black, white.
  EXPECT_EQ(p.rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 255}));
}

TEST(PrintPictures, DamagedOrAbsurdBitmapsAreRefused) {
  qeltest::TempFolder folder;
  // Two rows of 8 bytes make a valid file of 70 bytes; each patched case changes one field of it,
  // so the refusal can be put down to that field.
  std::string good = Bitmap(2, 2, 24, "", std::string(16, '\x7F'));
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  auto patched = [&](const char* what, size_t at, uint32_t value, int width = 4) {
    std::string s = good;
    if (width == 2) Put16(s, at, static_cast<uint16_t>(value));
    else Put32(s, at, value);
    cases.push_back({what, s});
  };
  cases.push_back({"not BM", "XY" + good.substr(2)});
  cases.push_back({"cut in the header", good.substr(0, 30)});
  cases.push_back({"cut in the pixels", good.substr(0, good.size() - 3)});
  patched("info header of 12 bytes", 14, 12);
  // 14 + 124 = 138 lies beyond the 70 bytes of the file.
  patched("info header past the file", 14, 124);
  patched("width 0", 18, 0);
  patched("width beyond the limit", 18, 100000);
  // This value has no positive counterpart in 32 bits, so turning it into a top-down height by
  // negation would overflow.
  patched("height of the most negative value", 22, 0x80000000u);
  patched("compressed", 30, 1);
  patched("two planes", 26, 2, 2);
  patched("16 bits per pixel", 28, 16, 2);
  // Adding the 16 bytes of pixels gives 0x80000000, just past the signed 32-bit range, so a bounds
  // check that adds in int would overflow.
  patched("pixels past the file", 10, 0x7FFFFFF0u);
  // 8 bits with 300 colours in its table; 4 bits with 17.
  cases.push_back(
      {"300 colours for 8 bits", Bitmap(1, 1, 8, std::string(1200, '\0'), std::string(4, '\0'), false, 300)});
  // 17 entries of 4 bytes are really present; the count is refused because 4 bits can address only
  // 16.
  cases.push_back({"17 colours for 4 bits", Bitmap(1, 1, 4, std::string(68, '\0'), std::string(4, '\0'), false, 17)});
  // Claims 200 entries, 800 bytes, where only 8 follow the headers.
  cases.push_back({"table past the file", Bitmap(1, 1, 8, std::string(8, '\0'), "", false, 200)});
  for (const Case& c : cases) {
    WriteFile(folder / "bad.bmp", c.bytes);
    Picture p;
    EXPECT_FALSE(LoadBitmapFile(folder / "bad.bmp", p)) << c.what;
    // A refusal must also leave no partly decoded pixels in the picture.
    EXPECT_TRUE(p.rgb.empty()) << c.what;
  }
  Picture p;
  EXPECT_FALSE(LoadBitmapFile(folder / "missing.bmp", p));
}

TEST(PrintPictures, JpegDecodesMatchDjpeg) {
  QEL_REQUIRE_TOOL("cjpeg");
  QEL_REQUIRE_TOOL("djpeg");
  qeltest::TempFolder folder;
  // A grey ramp and a colour picture, compressed by cjpeg.
  std::string grey = "P5\n64 32\n255\n";
  std::string colour = "P6\n48 40\n255\n";
  // The ramp runs from 0 to 252 in steps of 4, so no value wraps.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) grey += static_cast<char>(x * 4);
  // Red reaches 235 and green 234 while blue stays at 0x40, so swapped channels would not go
  // unnoticed.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 48; ++x) colour += std::string{static_cast<char>(x * 5), static_cast<char>(y * 6), '\x40'};
  WriteFile(folder / "grey.pgm", grey);
  WriteFile(folder / "colour.ppm", colour);
  for (const char* name : {"grey", "colour"}) {
    SCOPED_TRACE(name);
    std::string source = folder / (std::string(name) + (std::strcmp(name, "grey") == 0 ? ".pgm" : ".ppm"));
    std::string jpeg = folder / (std::string(name) + ".jpg");
    std::string reference = folder / (std::string(name) + ".ref");
    ASSERT_EQ(qeltest::RunTool("cjpeg -quality 90 -outfile " + ShellQuote(jpeg) + " " + ShellQuote(source)).status, 0);
    ASSERT_EQ(qeltest::RunTool("djpeg -pnm -outfile " + ShellQuote(reference) + " " + ShellQuote(jpeg)).status, 0);
    // The reference is decoded from the same JPEG and not taken from the source picture, because
    // compression has already changed the values.
    Pnm ref = ReadPnm(reference);
    Picture p;
    ASSERT_TRUE(LoadJpegFile(jpeg, p));
    ASSERT_EQ(p.width, ref.width);
    ASSERT_EQ(p.height, ref.height);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
        for (int c = 0; c < 3; ++c) {
          // A grey reference has one channel, which all three channels of the loaded picture must
          // equal. The fatal form stops at the first difference instead of reporting thousands.
          ASSERT_EQ(px[c], ref.At(x, y, ref.channels == 1 ? 0 : c)) << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

TEST(PrintPictures, DamagedJpegIsAnErrorNotTheEndOfTheProcess) {
  QEL_REQUIRE_TOOL("cjpeg");
  qeltest::TempFolder folder;
  std::string ppm = "P6\n16 16\n255\n" + std::string(16 * 16 * 3, '\x55');
  WriteFile(folder / "a.ppm", ppm);
  ASSERT_EQ(
      qeltest::RunTool("cjpeg -outfile " + ShellQuote(folder / "a.jpg") + " " + ShellQuote(folder / "a.ppm")).status,
      0);
  std::string good = ReadFile(folder / "a.jpg");
  // The frame header (SOF0) holds the height and width after its marker.
  size_t sof = good.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string absurd = good;
  // After the two marker bytes come a two-byte length and one byte of precision, so the height is
  // at +5 and +6 and the width at +7 and +8. All FF makes both 65535; at 3 bytes per pixel that
  // would be nearly 12.9 GB.
  absurd[sof + 5] = absurd[sof + 6] = absurd[sof + 7] = absurd[sof + 8] = '\xFF';
  std::string zero = good;
  zero[sof + 5] = zero[sof + 6] = '\0';
  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {{"start marker only", std::string("\xFF\xD8", 2)},
             {"cut in the headers", good.substr(0, sof + 4)},
             {"65535 x 65535", absurd},
             {"height 0", zero},
             {"garbage after the start marker", std::string("\xFF\xD8", 2) + std::string(200, '\x11')}};
  for (const auto& c : bad) {
    WriteFile(folder / "bad.jpg", c.bytes);
    Picture p;
    EXPECT_FALSE(LoadJpegFile(folder / "bad.jpg", p)) << c.what;
  }
  // Cut inside the scan: libjpeg fills the rest; what matters is an answer.
  WriteFile(folder / "cut.jpg", good.substr(0, good.size() - 40));
  Picture p;
  // Either answer passes, but a picture reported as loaded must have its full 768 bytes.
  if (LoadJpegFile(folder / "cut.jpg", p)) {
    EXPECT_EQ(p.rgb.size(), 16u * 16u * 3u);
  }
}

}  // namespace
