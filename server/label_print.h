// Disc labels: the job's label rendered once, when the job arrives, into its
// print file (a PDF document) on the page of the label printer, or printed
// on that printer; the picture drawn as background (label_print.cpp).
#pragma once

#include <functional>
#include <string>

#include "core/medium.h"
#include "jobqueue.h"
#include "win32/windows.h"

class CConfig;

// The printable disc area in millimetres (the autoloader parameters of the
// device database); width or height 0: the whole page.
struct LabelGeometry {
  double offsetX = 0, offsetY = 0, width = 0, height = 0, radius = 0, border = 0;
};

// What one label shows.
struct LabelRequest {
  bool defaultLabel = false;  // the job number, user and address lines may be printed
  int jobNumber = 0;
  std::string user;
  std::string address;
  std::string title;       // "|" starts a new line; at most 150 bytes are used
  std::string outputFile;  // empty: print on the printer
  std::string picture;     // BMP or JPEG background; empty for none
};

// Renders one label with the printer `printer` (empty: the default queue)
// and the printFlags bits 2 and 3. Returns the positive result of starting
// the document, or -1 when no printer context could be made or the
// document could not be started.
int PrintJobLabel(const LabelRequest& request, const std::string& printer, DWORD printFlags,
                  const LabelGeometry& geometry);

// The renderer the transfer object calls: the printer and flags from the
// settings, the geometry from `geometry` (none: the whole page).
LabelRenderer MakeLabelRenderer(CConfig* config, std::function<LabelGeometry()> geometry);

// The local printers the settings offer: queues on a USB or parallel port.
std::vector<std::string> LocalLabelPrinters();

// Queues that exist only for this process, from the environment variable
// QEL_VIRTUAL_PRINTERS ("name,dpiX,dpiY,widthMm,heightMm,folder;..."): the
// documents printed on them are kept as PDF files in their folder.
void AddVirtualPrintersFromEnvironment();

// The label a write hands to the disc when the first writer sits in an
// autoloader and the server has a label printer: the good-disc print job
// "//" followed by the job's print file, its last value 1. False (no label)
// when there is no such printer, printing is off (`printFlags` bit 0), or
// the job has no picture (`labelSize` 0), no name and `printFlags` bit 1
// (a default label for every job) is clear.
bool JobDiscLabel(bool autoloader, bool labelPrinter, DWORD printFlags, DWORD labelSize, const char* jobName,
                  const std::string& printFile, CCdxMediumLabel& label);
