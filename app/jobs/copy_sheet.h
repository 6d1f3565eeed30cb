// What the copy projects that write to recorders share (disc copy, image to
// disc, reader to writer): the view with status pane, write pane and sheet,
// the sheet's page set-up and autoloader tab, and the way the write pane is
// fed from the chosen writers and read back into the document.
#pragma once

#include <vector>

#include "devices/device_info.h"
#include "jobs/device_lists.h"
#include "shell/base_view.h"
#include "shell/shared_controls.h"
#include "shell/write_pane.h"
#include "ui/afxwin.h"

class CJobDevices;
class CMivoDoc;

// The project kinds the write pane is told about.
enum EWritePaneKind { kWritePaneDiscCopy = 1, kWritePaneImageToDisc = 2, kWritePaneReaderToWriter = 3 };

// The seven write-pane words of the document (CD speed word, DVD speed
// word, through-image word, the four option words) back to their defaults
// copy, so that a new device choice shows the defaults again.
void ResetWritePaneWords(CMivoDoc* doc);

// The write modes a writer record offers: 1, | 2 with FlagsWrite bit 21,
// | 4 with bit 20, | 8 with a label printer, | 16 when it rewrites.
DWORD WriteModesOf(const CCdxDeviceInfo& writer, BOOL labelPrinter);

// The speed bits the pane lists for a writer: `known` (the medium's own,
// when determined) else the record's word for the medium kind.
DWORD WriteSpeedBitsOf(const CCdxDeviceInfo& writer, BOOL dvd, BOOL rewritable, DWORD known);

// Shows the writer W (the combined record of the chosen writers) in the
// pane: its modes, its speeds for the medium, and the document's stored
// choices. Disc copy and image to disc take the target's medium kind (and
// its speed bits once known) and the target kind's speed word; reader to
// writer the source's, the drive writing what it reads.
void FeedWritePane(CWritePane& pane, const CMivoDoc* doc, const CCdxDeviceInfo& writer, BOOL labelPrinter,
                   EWritePaneKind kind);
// The pane without a reader or without writers: no modes, no speeds.
void FeedWritePaneEmpty(CWritePane& pane, const CMivoDoc* doc, EWritePaneKind kind);

// The pane's values in the document's terms.
struct SWritePaneValues {
  DWORD count = 0;
  DWORD mode = 0;     // write-mode bits
  DWORD speed = 0;    // the write half of a speed word
  DWORD through = 0;  // the through-image word
  BOOL options[4] = {FALSE, FALSE, FALSE, FALSE};
};
// Reads the pane; FALSE when its values could not be read.
BOOL ReadWritePane(CWritePane& pane, SWritePaneValues& values);
// Whether the values differ from the document's; `speedWord` is the word
// whose low half the pane shows (the target kind's, for reader to writer
// the source kind's).
bool WritePaneDiffers(const CMivoDoc* doc, const SWritePaneValues& values, DWORD speedWord);
void StoreWritePane(CMivoDoc* doc, const SWritePaneValues& values, DWORD& speedWord);
// The read half (high 16 bits, 0xFFFF the maximum = -1) of a speed word,
// and a word with a new read half.
int ReadSpeedOfWord(DWORD word);
DWORD WordWithReadSpeed(DWORD word, int speed);

// What the chosen writers bring to the autoloader page: a label printer
// (bit 13 of FlagsRobot of the writers' changer record, or of W itself for
// a network recorder), whether they are units of a changer, whether they
// form a network recorder.
struct SWriterFacts {
  BOOL labelPrinter = FALSE;
  BOOL changer = FALSE;
  BOOL network = FALSE;
};
SWriterFacts WriterFactsOf(CJobDevices* devices, const SWriterChoice& choice, CCdxLog* log);

// The sheet of a copy project with a write pane: its pages are made by the
// derived sheet (AddPage in its constructor, main page first, the
// autoloader page third); OnInitDialog takes the tab control, so that tab 2
// can be disabled, and activates every page once, last to first.
class CCopySheet : public CPropertySheet {
 public:
  CCopySheet(CWnd* parent, CStatPane* pane, CWritePane* writePane);
  BOOL OnInitDialog() override;

  // Fills the lists, restores the document's choice and evaluates it.
  virtual BOOL Init(CJobDevices* devices, CMivoDoc* doc) = 0;
  virtual void EvaluateSelection() = 0;
  // Moves the page values into the document; the media check's readiness.
  virtual BOOL Apply() = 0;
  virtual void EnablePages(BOOL enable) = 0;

  // Tab 2, the autoloader page; remembered until the tabs exist.
  void EnableAutoloaderTab(BOOL enable);
  BOOL AutoloaderTabEnabled() const { return m_autoloaderTab; }

  CString m_source;  // text 311, the source of the sheet's events
  CStatPane* m_pane;
  CWritePane* m_writePane;
  CMivoDoc* m_doc = nullptr;
  CJobDevices* m_devices = nullptr;
  CBaseView* m_view = nullptr;
  CTabCtrlEx m_tabs;

 protected:
  // Logs a warning (level 3) under the sheet's source.
  void Warn(DWORD id);

 private:
  BOOL m_autoloaderTab = TRUE;
};

// The view of such a project: the sheet at (2, 2), the status pane under
// it, the write pane to its right. The derived view owns the sheet
// (constructed after the write pane) and names it through Sheet().
class CWritePaneView : public CBaseView {
 public:
  CWritePaneView();
  BOOL LayoutControls() override;
  // The copy count of the write pane.
  BOOL CanStartJob() override { return m_writePane.Validate(); }
  BOOL UpdateControls() override { return Sheet().Apply(); }
  void SetJobRunning(BOOL running) override;
  void ExcludeChildAreas(CDC* dc) override;
  virtual CCopySheet& Sheet() = 0;

  CWritePane m_writePane;
};
