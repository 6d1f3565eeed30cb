// Printing of views through Qt's printer. A program (or a test) may name a
// PDF file as the target: the print and preview paths then write the pages
// there without asking; otherwise printing shows the print dialog and
// preview the preview window. The environment variable QEL_PRINT_PDF names
// such a file for a whole run.
#pragma once

#include <string>

#include "ui/frame.h"

class CPrintInfo {
 public:
  CPrintInfo() = default;
  void SetMinPage(UINT page) { m_nMinPage = page; }
  void SetMaxPage(UINT page) { m_nMaxPage = page; }
  UINT GetMinPage() const { return m_nMinPage; }
  UINT GetMaxPage() const { return m_nMaxPage; }
  UINT GetFromPage() const { return m_nMinPage; }
  UINT GetToPage() const { return m_nMaxPage; }

  UINT m_nMinPage = 1;
  UINT m_nMaxPage = 0xFFFF;  // unknown: pages go on while m_bContinuePrinting
  UINT m_nCurPage = 1;
  BOOL m_bContinuePrinting = TRUE;
  BOOL m_bPreview = FALSE;
  RECT m_rectDraw{0, 0, 0, 0};  // the page's printable area, device pixels
  std::string m_strPdfPath;     // where the pages go, when a PDF is wanted
};

namespace qelui {
// Sets (empty clears) the PDF file that printing writes to; returns the old.
std::string SetPrintToPdf(const std::string& path);
std::string PrintToPdf();
// Pages printed by the last print or preview (for tests).
int LastPrintedPages();
}  // namespace qelui
