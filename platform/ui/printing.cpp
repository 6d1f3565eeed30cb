// Printing of views on QPrinter.
#include "ui/printing.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <cstdlib>
#include <mutex>

#include "ui/dc.h"
#include "ui/printsetup.h"

namespace {
std::mutex g_lock;
std::string g_pdf;
bool g_pdfSet = false;
int g_lastPages = 0;
// A page count beyond which a view that never stops is stopped.
constexpr UINT kMaxPages = 10000;

// Prints the view's pages on `printer`; number of pages printed, -1 when
// the painter could not start.
int PrintPages(CView* view, CPrintInfo* info, QPrinter* printer) {
  QPainter painter;
  if (!painter.begin(printer)) return -1;
  QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
  HDC h = qelui::CreatePrinterDC(&painter, printer->resolution(), printer->resolution(), page.width(), page.height());
  CDC dc;
  dc.Attach(h);
  info->m_rectDraw = {0, 0, page.width(), page.height()};
  view->OnBeginPrinting(&dc, info);
  int printed = 0;
  UINT last = std::min<UINT>(info->GetMaxPage(), info->GetMinPage() + kMaxPages - 1);
  for (UINT p = info->GetMinPage(); p <= last; ++p) {
    info->m_nCurPage = p;
    info->m_rectDraw = {0, 0, page.width(), page.height()};
    view->OnPrepareDC(&dc);
    if (!info->m_bContinuePrinting) break;
    if (printed > 0) printer->newPage();
    painter.save();
    view->OnPrint(&dc, info);
    painter.restore();
    ++printed;
    if (info->GetMaxPage() == 0xFFFF && !info->m_bContinuePrinting) break;
  }
  view->OnEndPrinting(&dc, info);
  dc.DeleteDC();
  painter.end();
  return printed;
}

// The printer, paper and orientation chosen in Print Setup, when one was
// chosen; a PDF file keeps its own name as the target.
void ApplyPrintSetup(QPrinter* printer, bool toFile) {
  if (!qelui::HasPrintSetup()) return;
  const qelui::PrintSetup setup = qelui::CurrentPrintSetup();
  if (!toFile && !setup.printer.empty()) printer->setPrinterName(QString::fromStdString(setup.printer));
  const qelui::PaperSize paper = qelui::PaperSizeNamed(setup.paper);
  printer->setPageSize(QPageSize(QSizeF(paper.widthMm, paper.heightMm), QPageSize::Millimeter,
                                 QString::fromUtf8(paper.name), QPageSize::FuzzyMatch));
  printer->setPageOrientation(setup.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

bool PrintTo(CView* view, bool preview) {
  CPrintInfo info;
  info.m_bPreview = preview;
  if (!view->OnPreparePrinting(&info)) return false;
  int pages = 0;
  if (!info.m_strPdfPath.empty()) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(info.m_strPdfPath));
    ApplyPrintSetup(&printer, true);
    pages = PrintPages(view, &info, &printer);
  } else if (preview) {
    QPrinter printer(QPrinter::HighResolution);
    ApplyPrintSetup(&printer, false);
    QPrintPreviewDialog dlg(&printer, view->GetWidget());
    QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, [&](QPrinter* p) {
      CPrintInfo again = info;
      pages = PrintPages(view, &again, p);
    });
    dlg.exec();
  } else {
    QPrinter printer(QPrinter::HighResolution);
    ApplyPrintSetup(&printer, false);
    QPrintDialog dlg(&printer, view->GetWidget());
    if (dlg.exec() != QDialog::Accepted) return false;
    pages = PrintPages(view, &info, &printer);
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_lastPages = std::max(0, pages);
  return pages >= 0;
}
}  // namespace

namespace qelui {
std::string SetPrintToPdf(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::string old = g_pdf;
  g_pdf = path;
  g_pdfSet = !path.empty();
  return old;
}

std::string PrintToPdf() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_pdfSet) return g_pdf;
  const char* env = std::getenv("QEL_PRINT_PDF");
  return env ? env : "";
}

int LastPrintedPages() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_lastPages;
}
}  // namespace qelui

BOOL CView::DoPreparePrinting(CPrintInfo* info) {
  if (!info) return FALSE;
  // With a PDF target the dialog is not shown; the pages go there.
  info->m_strPdfPath = qelui::PrintToPdf();
  return TRUE;
}

BOOL CView::OnPreparePrinting(CPrintInfo* info) { return DoPreparePrinting(info); }
void CView::OnBeginPrinting(CDC*, CPrintInfo*) {}
void CView::OnEndPrinting(CDC*, CPrintInfo*) {}

void CView::OnPrint(CDC* dc, CPrintInfo* info) {
  OnDraw(dc);
  // A view that does not count its pages prints one.
  if (info && info->GetMaxPage() == 0xFFFF) info->m_bContinuePrinting = FALSE;
}

BOOL CView::OnFilePrint() { return PrintTo(this, false); }
BOOL CView::OnFilePrintPreview() { return PrintTo(this, true); }
