// Printing without a window system: the print queues of the machine (CUPS),
// printer device contexts drawn with cairo, and the pictures a label may
// carry (BMP by a bounded reader of ours, JPEG through libjpeg). A print
// document is a PDF file; printed on a queue, that file is sent to it. Names
// follow the GDI calls they stand in for, inside the namespace qelprint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win32/windows.h"

namespace qelprint {

// ---- Print queues --------------------------------------------------------------------

struct PrinterEntry {
  std::string name;
  std::string deviceUri;  // where the queue sends its jobs ("usb://...", "parallel:/dev/lp0", ...)
  bool isDefault = false;
};

// The queues CUPS knows (none when no scheduler answers).
std::vector<PrinterEntry> EnumPrinters();
// The default queue's name, empty when there is none.
std::string GetDefaultPrinter();
// Whether a queue's device is a printer attached to this machine (a USB or
// parallel port), as the disc printers of autoloaders are.
bool IsLocalPrinterPort(const std::string& deviceUri);

// A queue that exists only for this process: printing on it writes its
// documents as PDF files into `folder` (tests; machines without CUPS).
struct VirtualPrinter {
  std::string name;
  int dpiX = 600, dpiY = 600;
  double widthMm = 210.0, heightMm = 297.0;
  std::string folder;
};
void AddVirtualPrinter(const VirtualPrinter& printer);
void ClearVirtualPrinters();

// ---- Device contexts ----------------------------------------------------------------

struct PrintContext;
using HPDC = PrintContext*;

// GetDeviceCaps indices.
enum DeviceCap { LOGPIXELSX = 88, LOGPIXELSY = 90, HORZRES = 8, VERTRES = 10 };

// A context for a queue: its resolution (else 600 dpi) and page size (else
// A4). Null when no such queue exists.
HPDC CreateDC(const char* printer);
// A context for a page of the given size and resolution that prints only
// into files.
HPDC CreateFileDC(int dpiX, int dpiY, double widthMm, double heightMm);
void DeleteDC(HPDC dc);
int GetDeviceCaps(HPDC dc, int index);

// Starts a document: into `output` (a PDF file) when given, else onto the
// context's queue. Returns a positive number (the queue's job number once
// the document is printed, else 1), or -1.
int StartDoc(HPDC dc, const char* documentName, const char* output);
int StartPage(HPDC dc);
int EndPage(HPDC dc);
// Ends the document: the file is finished and, for a queue, sent to it.
// Returns the job number (> 0) or -1.
int EndDoc(HPDC dc);

// Clip: the inside of the outer ellipse, less the inside of the inner one
// (an even-odd path of the two), in device pixels.
void SetClipEllipseWithHole(HPDC dc, const RECT& outer, const RECT& hole);

// A font by face name (looked up through fontconfig: "Arial" is served by a
// metric-compatible face) and height in points.
void SelectFont(HPDC dc, const char* face, double points, bool bold = false, bool italic = false);
void SetTextColor(HPDC dc, DWORD rgb);

// DrawText formats.
enum DrawTextFormat : UINT { DT_CENTER = 0x1, DT_WORDBREAK = 0x10 };
// Draws the text into the rectangle from its top: lines broken at line
// breaks and, with DT_WORDBREAK, between words that would pass its right
// edge (measured with the selected font); centred with DT_CENTER. The text
// is clipped to the rectangle. Returns the height drawn.
int DrawText(HPDC dc, const std::string& text, const RECT& rect, UINT format);

// ---- Pictures -----------------------------------------------------------------------

// Pixels top-down, three bytes per pixel in the order red, green, blue.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Largest picture the readers accept (each side and in all).
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t{64} << 20;

// A Windows bitmap file: every header size checked against the file, 1, 4,
// 8, 24 or 32 bits per pixel, uncompressed, at most 2^bits (and 256) colours
// in its table, bounded dimensions. False (nothing read) otherwise.
bool LoadBitmapFile(const std::string& path, Picture& picture);
// A JPEG file through libjpeg with an error manager of our own (a damaged
// file is an error, never the end of the process): one component is grey,
// four components (CMYK) become blue = Y*K/255, green = M*K/255,
// red = C*K/255; others are read as RGB.
bool LoadJpegFile(const std::string& path, Picture& picture);

// StretchDIBits: the picture stretched into x, y, width, height (pixels).
void StretchPicture(HPDC dc, int x, int y, int width, int height, const Picture& picture);

}  // namespace qelprint
