// The label of a job: geometry in printer pixels from the disc area in
// millimetres, the clip of the disc with its hole, the background picture
// stretched over a square of the area's width, the title and the lines of
// the default label.
#include "label_print.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "config.h"
#include "print/print.h"

namespace {

using namespace qelprint;

// Pixels from millimetres, truncated.
int Pixels(double mm, int dpi) { return static_cast<int>(mm * dpi / 25.4); }

// Draws the picture stretched into the rectangle; the height is `factor`
// times the rectangle's. Anything but a readable BMP or JPEG draws nothing.
void DrawLabelPicture(HPDC dc, const std::string& path, const RECT& target, double factor) {
  Picture picture;
  // Kind 0 goes to the BMP loader and kind 1 to the JPEG loader; any other kind counts as unread,
  // so the label goes on without a background.
  int kind = GetPictureKind(path.c_str());
  bool read = kind == 0 ? LoadBitmapFile(path, picture) : kind == 1 ? LoadJpegFile(path, picture) : false;
  if (!read) return;
  // The height may run past the rectangle's bottom; what lies outside the clip set by the caller
  // isn't drawn.
  int height = static_cast<int>(factor * (target.bottom - target.top));
  StretchPicture(dc, target.left, target.top, target.right - target.left, height, picture);
}

// Takes both horizontal edges first, then both vertical ones, unlike RECT's own order of left,
// top, right, bottom. Fractions are cut toward zero.
RECT Band(double left, double right, double top, double bottom) {
  return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
}

}  // namespace

int PrintJobLabel(const LabelRequest& request, const std::string& printer, DWORD printFlags,
                  const LabelGeometry& geometry) {
  std::string queue = printer.empty() ? GetDefaultPrinter() : printer;
  HPDC dc = CreateDC(queue.c_str());
  if (dc == nullptr) return -1;
  const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  int left = 0, top = 0, right = GetDeviceCaps(dc, HORZRES), bottom = GetDeviceCaps(dc, VERTRES);
  // One zero dimension is enough to keep the whole page, and then the offsets are ignored too.
  if (geometry.width != 0 && geometry.height != 0) {
    left = Pixels(geometry.offsetX, dpiX);
    top = Pixels(geometry.offsetY, dpiY);
    // The area's last pixel, not the one after it: 120 mm at 300 dpi gives 1417 pixels, so with
    // offset 0 the right edge is 1416.
    right = left + Pixels(geometry.width, dpiX) - 1;
    bottom = top + Pixels(geometry.height, dpiY) - 1;
  }
  const double W = right - left, H = bottom - top;
  const double radius = Pixels(geometry.radius, dpiX), border = Pixels(geometry.border, dpiX);
  // Radius and border are in horizontal pixels; q turns them into vertical ones so circles stay
  // round on paper. At 600 x 300 dpi q is 0.5, and a radius of 100 pixels across becomes 50 down.
  const double q = static_cast<double>(dpiY) / dpiX;

  int started = StartDoc(dc, "Job label print", request.outputFile.empty() ? nullptr : request.outputFile.c_str());
  if (started <= 0) {
    DeleteDC(dc);
    return -1;
  }
  StartPage(dc);
  RECT outer = Band(left + border, right - border, top + border * q, bottom - border * q);
  double cx = left + W / 2, cy = top + H / 2;
  RECT hole = Band(cx - radius, cx + radius, cy - radius * q, cy + radius * q);
  // Set before any drawing, so that picture and text alike stay off the hole and the border.
  SetClipEllipseWithHole(dc, outer, hole);
  // H must be positive because the factor divides by it. The factor cancels the area's height,
  // leaving q * W: with W 1200, H 600 and q 1 it is 2, and the picture becomes 1200 pixels high.
  if (!request.picture.empty() && H > 0) {
    DrawLabelPicture(dc, request.picture, RECT{left, top, right, bottom}, q * W / H);
  }

  SelectFont(dc, "Arial", 12);
  SetTextColor(dc, 0);
  std::string title = request.title.substr(0, 150);
  // Cuts at the first NUL; without one, find returns npos and the title stays whole.
  title = title.substr(0, title.find('\0'));
  for (char& c : title) {
    if (c == '|') c = '\n';
  }
  // Sets where the title must end to leave room for the lines below. Bit 2 wins over bit 3: the
  // title's bottom is at 10.1/12 of the height with bit 2, 10.7/12 with bit 3 alone and 11.7/12
  // with neither.
  const double S = (printFlags & 4u) != 0 ? 0.0 : (printFlags & 8u) != 0 ? 0.6 : 1.6;
  const double x0 = left + W / 6.0, x1 = left + W * 5.0 / 6.0;
  DrawText(dc, title, Band(x0, x1, top + H * 0.716666666, top + H * (S + 10.1) / 12.0), DT_CENTER | DT_WORDBREAK);
  if (request.defaultLabel) {
    if ((printFlags & 4u) != 0) {
      DrawText(dc, "Job #" + std::to_string(request.jobNumber), Band(x0, x1, top + 0.85 * W, top + 0.891666666 * W),
               DT_CENTER | DT_WORDBREAK);
    }
    SelectFont(dc, "Arial", 10);
    if ((printFlags & 8u) != 0) {
      // Moves the address line down by half a twelfth when a user line is printed: it then spans
      // 11.2/12 to 11.7/12 of W, otherwise it takes the user line's place at 10.7/12 to 11.2/12.
      double d = 0;
      if (!request.user.empty()) {
        DrawText(dc, "Username: " + request.user, Band(x0, x1, top + 0.891666666 * W, top + 0.933333333 * W),
                 DT_CENTER | DT_WORDBREAK);
        d = 0.5;
      }
      DrawText(dc, "IP: " + request.address, Band(x0, x1, top + (d + 10.7) * W / 12.0, top + (d + 11.2) * W / 12.0),
               DT_CENTER | DT_WORDBREAK);
    }
  }
  EndPage(dc);
  int ended = EndDoc(dc);
  DeleteDC(dc);
  // A document for the printer reports the queue's job number.
  if (request.outputFile.empty()) return ended;
  // For a file, EndDoc only decides success; the number returned is the one StartDoc gave.
  return ended > 0 ? started : -1;
}

LabelRenderer MakeLabelRenderer(CConfig* config, std::function<LabelGeometry()> geometry) {
  // The lambda keeps the bare config pointer, so the settings object must outlive the renderer.
  // Printer, flags and geometry are read on each call, so a changed setting applies from the next
  // label.
  return [config, geometry](const std::string& printFile, const std::string& picture, const QueuedJob& job,
                            bool defaultLabel) {
    LabelRequest request;
    request.defaultLabel = defaultLabel;
    request.jobNumber = static_cast<int>(job.number);
    // strnlen bounds the read to the array, so a field filled to its last byte without a
    // terminator is still copied correctly.
    request.user.assign(job.user, strnlen(job.user, sizeof job.user));
    request.address.assign(job.address, strnlen(job.address, sizeof job.address));
    request.title.assign(job.name, strnlen(job.name, sizeof job.name));
    request.outputFile = printFile;
    request.picture = picture;
    std::string printer = static_cast<const char*>(config->GetPrinter());
    LabelGeometry area = geometry ? geometry() : LabelGeometry{};
    return PrintJobLabel(request, printer, config->GetValue(CFG_PRINT_FLAGS), area) > 0;
  };
}

std::vector<std::string> LocalLabelPrinters() {
  std::vector<std::string> names;
  for (const PrinterEntry& entry : EnumPrinters()) {
    if (IsLocalPrinterPort(entry.deviceUri)) names.push_back(entry.name);
  }
  return names;
}

void AddVirtualPrintersFromEnvironment() {
  const char* value = std::getenv("QEL_VIRTUAL_PRINTERS");
  if (value == nullptr) return;
  std::stringstream all(value);
  std::string item;
  while (std::getline(all, item, ';')) {
    std::stringstream fields(item);
    std::string name, dpiX, dpiY, width, height, folder;
    // The folder is read to the end of the item, so it may contain commas but no semicolon. An
    // item with a missing field or an empty folder is skipped, and the following ones are still
    // read.
    if (!std::getline(fields, name, ',') || !std::getline(fields, dpiX, ',') || !std::getline(fields, dpiY, ',') ||
        !std::getline(fields, width, ',') || !std::getline(fields, height, ',') || !std::getline(fields, folder)) {
      continue;
    }
    VirtualPrinter printer;
    printer.name = name;
    printer.dpiX = std::atoi(dpiX.c_str());
    printer.dpiY = std::atoi(dpiY.c_str());
    printer.widthMm = std::atof(width.c_str());
    printer.heightMm = std::atof(height.c_str());
    printer.folder = folder;
    // atoi and atof give 0 for text that isn't a number, so such entries are dropped here.
    if (!name.empty() && printer.dpiX > 0 && printer.dpiY > 0 && printer.widthMm > 0 && printer.heightMm > 0) {
      AddVirtualPrinter(printer);
    }
  }
}

bool JobDiscLabel(bool autoloader, bool labelPrinter, DWORD printFlags, DWORD labelSize, const char* jobName,
                  const std::string& printFile, CCdxMediumLabel& label) {
  if (!autoloader || !labelPrinter || (printFlags & 1u) == 0) return false;
  const bool named = jobName != nullptr && jobName[0] != '\0';
  // A job without picture or name gets a label only through bit 1: flags 1 refuse it, flags 3
  // accept it.
  if (labelSize == 0 && !named && (printFlags & 2u) == 0) return false;
  // Reached only once a label is certain; on a false return the caller's label is left untouched.
  label.Clear();
  label.m_goodJob = ("//" + printFile).c_str();
  label.m_thirdSetting = 1;
  return true;
}
