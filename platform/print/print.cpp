// Print queues through CUPS and device contexts on cairo PDF surfaces.
#include "print.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "print/print_imports.h"

namespace qelprint {

namespace {

// Guards g_virtual. The mutex is not recursive, so a function holding it must not call another
// that takes it.
std::mutex g_virtualLock;
std::vector<VirtualPrinter> g_virtual;

// Copies the entry while the lock is held, so the caller keeps no pointer into a vector that
// another thread may change. With a null out it only tests for the name.
bool FindVirtual(const std::string& name, VirtualPrinter* out) {
  std::lock_guard<std::mutex> guard(g_virtualLock);
  for (const VirtualPrinter& printer : g_virtual) {
    if (printer.name == name) {
      if (out != nullptr) *out = printer;
      return true;
    }
  }
  return false;
}

constexpr double kMmPerInch = 25.4;

}  // namespace

// Between documents surface and cr are both null; StartDoc sets both and EndDoc clears both, so
// either one tells whether a document is open. Page size, font, colour and clip belong to the
// context and outlast a document.
struct PrintContext {
  std::string printer;  // empty: prints only into files
  std::string folder;   // a virtual queue's folder
  bool virtualQueue = false;
  int dpiX = 600, dpiY = 600;
  double widthMm = 210.0, heightMm = 297.0;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::string documentName;
  std::string file;  // the document's PDF
  // Set when StartDoc made the file itself. EndDoc then passes the file on and removes it, while a
  // file named by the caller is left in place.
  bool temporaryFile = false;
  std::string face = "Arial";
  double points = 12.0;
  bool bold = false, italic = false;
  DWORD color = 0;
  bool hasClip = false;
  RECT clipOuter{}, clipHole{};

  // The fraction is cut off: 210 mm at 600 dpi is 4960.6 and gives 4960 pixels.
  int Width() const { return static_cast<int>(widthMm * dpiX / kMmPerInch); }
  int Height() const { return static_cast<int>(heightMm * dpiY / kMmPerInch); }
};

// ---- Queues ---------------------------------------------------------------------------

std::vector<PrinterEntry> EnumPrinters() {
  std::vector<PrinterEntry> out;
  {
    // The inner block releases the lock before CUPS is asked, so a slow scheduler does not hold up
    // other users of the list.
    std::lock_guard<std::mutex> guard(g_virtualLock);
    for (const VirtualPrinter& printer : g_virtual) out.push_back({printer.name, "file:" + printer.folder, false});
  }
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  for (int i = 0; i < count; ++i) {
    // An instance is a saved set of options for a queue, so listing it would repeat the queue's
    // name.
    if (dests[i].instance != nullptr) continue;
    PrinterEntry entry;
    entry.name = dests[i].name;
    const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
    if (uri != nullptr) entry.deviceUri = uri;
    entry.isDefault = dests[i].is_default != 0;
    out.push_back(entry);
  }
  cupsFreeDests(count, dests);
  return out;
}

std::string GetDefaultPrinter() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  std::string name;
  if (dest != nullptr) {
    name = dest->name;
    cupsFreeDests(1, dest);
  }
  return name;
}

// rfind with position 0 matches only at the start, so this is a prefix test; an empty address
// gives false.
bool IsLocalPrinterPort(const std::string& deviceUri) {
  return deviceUri.rfind("usb:", 0) == 0 || deviceUri.rfind("parallel:", 0) == 0;
}

// A known name is replaced in place, which keeps names unique for FindVirtual.
void AddVirtualPrinter(const VirtualPrinter& printer) {
  std::lock_guard<std::mutex> guard(g_virtualLock);
  for (VirtualPrinter& known : g_virtual) {
    if (known.name == printer.name) {
      known = printer;
      return;
    }
  }
  g_virtual.push_back(printer);
}

void ClearVirtualPrinters() {
  std::lock_guard<std::mutex> guard(g_virtualLock);
  g_virtual.clear();
}

// ---- Contexts -------------------------------------------------------------------------

HPDC CreateDC(const char* printer) {
  if (printer == nullptr || *printer == '\0') return nullptr;
  VirtualPrinter known;
  // Virtual queues are looked up first, so one hides a CUPS queue of the same name and works
  // without a scheduler.
  if (FindVirtual(printer, &known)) {
    auto* dc = new PrintContext;
    dc->printer = known.name;
    dc->folder = known.folder;
    dc->virtualQueue = true;
    dc->dpiX = known.dpiX > 0 ? known.dpiX : 600;
    dc->dpiY = known.dpiY > 0 ? known.dpiY : 600;
    dc->widthMm = known.widthMm;
    dc->heightMm = known.heightMm;
    return dc;
  }
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer, nullptr);
  if (dest == nullptr) return nullptr;
  auto* dc = new PrintContext;
  dc->printer = printer;
  // The queue's resolution and default medium where it tells them.
  const char* resolution = cupsGetOption("printer-resolution", dest->num_options, dest->options);
  // "600dpi" yields one number, used for both axes. "600x1200dpi" yields two, and the second then
  // replaces dpiY. Numbers outside 1 to 4800 are ignored and leave the value already set.
  if (resolution != nullptr) {
    int x = 0, y = 0;
    int n = std::sscanf(resolution, "%dx%d", &x, &y);
    if (n >= 1 && x > 0 && x <= 4800) dc->dpiX = dc->dpiY = x;
    if (n == 2 && y > 0 && y <= 4800) dc->dpiY = y;
  }
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
  if (info != nullptr) {
    cups_size_t size{};
    // CUPS gives media sizes in hundredths of a millimetre, so 21000 becomes 210.0. Without an
    // answer the A4 defaults stay.
    if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0 && size.length > 0) {
      dc->widthMm = size.width / 100.0;
      dc->heightMm = size.length / 100.0;
    }
    cupsFreeDestInfo(info);
  }
  cupsFreeDests(1, dest);
  return dc;
}

HPDC CreateFileDC(int dpiX, int dpiY, double widthMm, double heightMm) {
  // Written as a negated comparison so that a NaN size is refused too. The printer name stays
  // empty, which makes StartDoc insist on an output file.
  if (dpiX <= 0 || dpiY <= 0 || !(widthMm > 0) || !(heightMm > 0)) return nullptr;
  auto* dc = new PrintContext;
  dc->dpiX = dpiX;
  dc->dpiY = dpiY;
  dc->widthMm = widthMm;
  dc->heightMm = heightMm;
  return dc;
}

// A document still open is abandoned, not sent to its queue: its temporary file is deleted, while
// a file the caller named stays on disk.
void DeleteDC(HPDC dc) {
  if (dc == nullptr) return;
  if (dc->cr != nullptr) cairo_destroy(dc->cr);
  if (dc->surface != nullptr) {
    cairo_surface_finish(dc->surface);
    cairo_surface_destroy(dc->surface);
  }
  if (dc->temporaryFile && !dc->file.empty()) unlink(dc->file.c_str());
  delete dc;
}

int GetDeviceCaps(HPDC dc, int index) {
  if (dc == nullptr) return 0;
  switch (index) {
    case LOGPIXELSX: return dc->dpiX;
    case LOGPIXELSY: return dc->dpiY;
    case HORZRES: return dc->Width();
    case VERTRES: return dc->Height();
    default: return 0;
  }
}

int StartDoc(HPDC dc, const char* documentName, const char* output) {
  if (dc == nullptr || dc->surface != nullptr) return -1;
  dc->documentName = documentName != nullptr ? documentName : "";
  // A given output file wins even on a queue's context; EndDoc then sends nothing to the queue.
  if (output != nullptr && *output != '\0') {
    dc->file = output;
    dc->temporaryFile = false;
  } else if (dc->printer.empty()) {
    return -1;
  } else {
    // The document for the queue is written aside first.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qelprint-XXXXXX";
    // mkstemp writes the final name into its argument, so it needs a writable, null-terminated
    // buffer. It also creates the file; the descriptor is closed because cairo opens the file by
    // its path.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return -1;
    close(fd);
    dc->file = name.data();
    dc->temporaryFile = true;
  }
  // PDF points: 72 per inch; drawing is in device pixels.
  double width = dc->widthMm / kMmPerInch * 72.0, height = dc->heightMm / kMmPerInch * 72.0;
  dc->surface = cairo_pdf_surface_create(dc->file.c_str(), width, height);
  // cairo returns an error surface rather than null, so failure shows only in the status and the
  // surface still has to be destroyed.
  if (cairo_surface_status(dc->surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(dc->surface);
    dc->surface = nullptr;
    if (dc->temporaryFile) unlink(dc->file.c_str());
    dc->file.clear();
    return -1;
  }
  cairo_pdf_surface_set_metadata(dc->surface, CAIRO_PDF_METADATA_TITLE, dc->documentName.c_str());
  dc->cr = cairo_create(dc->surface);
  // Lets callers draw in device pixels: at 600 dpi the scale is 0.12, so pixel 600 falls at point
  // 72, one inch in.
  cairo_scale(dc->cr, 72.0 / dc->dpiX, 72.0 / dc->dpiY);
  return 1;
}

// Only reports whether a document is open. The page itself is closed by EndPage.
int StartPage(HPDC dc) { return dc != nullptr && dc->cr != nullptr ? 1 : -1; }

int EndPage(HPDC dc) {
  if (dc == nullptr || dc->cr == nullptr) return -1;
  cairo_show_page(dc->cr);
  return 1;
}

int EndDoc(HPDC dc) {
  if (dc == nullptr || dc->surface == nullptr) return -1;
  cairo_destroy(dc->cr);
  dc->cr = nullptr;
  // Finishing writes out the rest of the PDF, so the status is read after it, to catch write
  // errors, and before the surface is destroyed.
  cairo_surface_finish(dc->surface);
  bool ok = cairo_surface_status(dc->surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(dc->surface);
  dc->surface = nullptr;
  if (!ok) return -1;
  if (!dc->temporaryFile) return 1;
  int job = -1;
  if (dc->virtualQueue) {
    // A virtual queue keeps its documents as numbered files.
    static std::mutex lock;
    // Shared by all contexts and guarded by the static mutex, so numbers do not repeat within the
    // process. A failed rename returns -1 but still uses up its number.
    static int next = 0;
    std::lock_guard<std::mutex> guard(lock);
    job = ++next;
    std::string target = dc->folder + "/job-" + std::to_string(job) + ".pdf";
    if (rename(dc->file.c_str(), target.c_str()) != 0) job = -1;
  } else {
    // cupsPrintFile returns 0 on failure, which becomes -1 here.
    job = cupsPrintFile(dc->printer.c_str(), dc->file.c_str(), dc->documentName.c_str(), 0, nullptr);
    if (job <= 0) job = -1;
  }
  // After a successful rename nothing is left under this name and the call does nothing; in the
  // other cases it removes the temporary PDF. Clearing the flag and name keeps DeleteDC from
  // trying again.
  unlink(dc->file.c_str());
  dc->temporaryFile = false;
  dc->file.clear();
  return job;
}

// ---- Drawing --------------------------------------------------------------------------

namespace {

// Adds a unit circle stretched to the rectangle: 100 by 50 at the origin gives centre 50, 25 and
// scales 50 and 25. An empty rectangle adds nothing, since a zero scale would put the cairo
// context into an error state.
void EllipsePath(cairo_t* cr, const RECT& r) {
  double w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, r.left + w / 2.0, r.top + h / 2.0);
  cairo_scale(cr, w / 2.0, h / 2.0);
  // Without a new sub-path, cairo would draw a line from the end of the previous ellipse to the
  // start of this one.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1.0, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

// Must run between cairo_save and cairo_restore, because cairo_clip can only shrink the clip. A
// point inside both ellipses is enclosed twice and so left out by the even-odd rule; an empty hole
// leaves the whole outer ellipse.
void ApplyClip(HPDC dc) {
  if (!dc->hasClip) return;
  cairo_new_path(dc->cr);
  EllipsePath(dc->cr, dc->clipOuter);
  EllipsePath(dc->cr, dc->clipHole);
  cairo_set_fill_rule(dc->cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(dc->cr);
  cairo_set_fill_rule(dc->cr, CAIRO_FILL_RULE_WINDING);
}

// At 600 dpi, 12 points become 12 * 600 / 72 = 100 pixels. It has to run before text is measured,
// because TextWidth uses the font set in the cairo context.
void ApplyFont(HPDC dc) {
  cairo_select_font_face(dc->cr, dc->face.c_str(), dc->italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         dc->bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // Points to device pixels along y; x follows through the context's scale.
  cairo_set_font_size(dc->cr, dc->points * dc->dpiY / 72.0);
}

// The advance counts spaces at the end of the text, which the inked width would not.
double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

}  // namespace

void SetClipEllipseWithHole(HPDC dc, const RECT& outer, const RECT& hole) {
  if (dc == nullptr) return;
  dc->hasClip = true;
  dc->clipOuter = outer;
  dc->clipHole = hole;
}

void SelectFont(HPDC dc, const char* face, double points, bool bold, bool italic) {
  if (dc == nullptr) return;
  dc->face = face != nullptr && *face != '\0' ? face : "Arial";
  dc->points = points > 0 ? points : 12.0;
  dc->bold = bold;
  dc->italic = italic;
}

void SetTextColor(HPDC dc, DWORD rgb) {
  if (dc != nullptr) dc->color = rgb;
}

int DrawText(HPDC dc, const std::string& text, const RECT& rect, UINT format) {
  if (dc == nullptr || dc->cr == nullptr) return 0;
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  ApplyClip(dc);
  cairo_new_path(cr);
  // This clip intersects with the one from ApplyClip, so text shows only where both allow it.
  cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_clip(cr);
  ApplyFont(dc);
  cairo_set_source_rgb(cr, ((dc->color >> 16) & 0xFF) / 255.0, ((dc->color >> 8) & 0xFF) / 255.0,
                       (dc->color & 0xFF) / 255.0);
  const double width = rect.right - rect.left;
  // Lines: the text's own breaks, then words that pass the right edge.
  std::vector<std::string> lines;
  size_t start = 0;
  // The comparison includes the end, so empty text gives one empty line and "a\n" gives two, the
  // second empty but counted in the height.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    if ((format & DT_WORDBREAK) == 0) {
      lines.push_back(paragraph);
    } else {
      std::string line;
      size_t at = 0;
      while (at < paragraph.size()) {
        size_t space = paragraph.find(' ', at);
        std::string word = paragraph.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? paragraph.size() : space + 1;
        std::string candidate = line.empty() ? word : line + " " + word;
        // A word goes to a new line only when the current one holds something. A single word wider
        // than the rectangle therefore stays whole on its own line and is cut by the clip.
        if (!line.empty() && TextWidth(cr, candidate) > width) {
          lines.push_back(line);
          line = word;
        } else {
          line = candidate;
        }
      }
      lines.push_back(line);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  double y = rect.top;
  for (const std::string& line : lines) {
    double x = rect.left;
    if ((format & DT_CENTER) != 0) x = rect.left + (width - TextWidth(cr, line)) / 2.0;
    // cairo places text by its baseline, so the ascent moves the line down until its top is at y.
    cairo_move_to(cr, x, y + font.ascent);
    cairo_show_text(cr, line.c_str());
    y += font.height;
  }
  cairo_restore(cr);
  // The height covers every line, including those below the rectangle that the clip hides.
  return static_cast<int>(std::lround(y - rect.top));
}

void StretchPicture(HPDC dc, int x, int y, int width, int height, const Picture& picture) {
  if (dc == nullptr || dc->cr == nullptr || picture.width <= 0 || picture.height <= 0 || width == 0 || height == 0) {
    return;
  }
  // The loops below index by width and height alone, so the buffer must match them exactly.
  if (picture.rgb.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3) return;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  for (int row = 0; row < picture.height; ++row) {
    // Rows are found through cairo's stride, which may be larger than four bytes per pixel.
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
    const uint8_t* in = picture.rgb.data() + static_cast<size_t>(row) * picture.width * 3;
    for (int column = 0; column < picture.width; ++column, in += 3) {
      // RGB24 keeps each pixel in a native 32-bit word: 255, 128, 0 becomes 0xFFFF8000.
      out[column] = 0xFF000000u | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    }
  }
  cairo_surface_mark_dirty(image);
  cairo_t* cr = dc->cr;
  cairo_save(cr);
  // Applied before the translate and scale, because the clip ellipses are in device pixels.
  ApplyClip(dc);
  cairo_translate(cr, x, y);
  // A picture 200 pixels wide drawn at width 600 is scaled by 3. A negative width or height
  // mirrors it, extending left of x or up from y.
  cairo_scale(cr, static_cast<double>(width) / picture.width, static_cast<double>(height) / picture.height);
  // The source is tied to the transformation in force when it is set, so this must follow the
  // scale.
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_new_path(cr);
  cairo_rectangle(cr, 0, 0, picture.width, picture.height);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
}

}  // namespace qelprint
