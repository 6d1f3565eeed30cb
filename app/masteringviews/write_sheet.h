// The write settings sheet of the CD and DVD mastering projects: the page of
// the target writers (or the image recorder and its image file), the CD or
// the DVD option page and the autoloader page. The sheet binds every option
// to the project document, hands the chosen writers' capabilities to the
// write pane and tells its view, on each refresh, whether the project may
// start.
#pragma once

#include <functional>

#include "jobs/autoloader_page.h"
#include "jobs/bitmap_button_ex.h"
#include "masteringviews/write_options.h"
#include "shell/shared_controls.h"
#include "ui/afxwin.h"

class CBaseView;
class CJobDevices;
class CLayoutModel;
class CMivoDoc;
class COptions;
class CStatPane;
class CWritePane;
class CDoc8Sheet;

// What the sheet needs of the layout side of its project. An empty member
// stands for a layout that has none of it: no layout model means mode 0 and
// no operation running; no tree means an enabled one.
struct SWriteLayoutLink {
  CLayoutModel* layout = nullptr;
  // Whether the layout tree is enabled (a running job disables it).
  std::function<BOOL()> treeEnabled;
  // The capacity display's recomputation (refresh code, rebuild the target
  // TOC list).
  std::function<void(int, BOOL)> updateCapacity;
  // The layout's row of the next session (an open disc) is added / removed.
  std::function<void()> addNextSessionNode;
  std::function<void()> dropOpenSessionNode;
  // The disc row's text after the target's sessions changed.
  std::function<void(const CString&)> setDiscText;
  // Whether CD-Text can be written with the chosen writers.
  std::function<void(BOOL)> setCDTextPossible;
  // The target was read again under a layout (other writers or another
  // image file chosen): the layout's rows and target follow it.
  std::function<void()> targetReadAgain;

  DWORD LayoutMode() const;
  BOOL OperationRunning() const;
  BOOL TreeEnabled() const { return treeEnabled ? treeEnabled() : TRUE; }
  void UpdateCapacity(int code, BOOL rebuild) const {
    if (updateCapacity) updateCapacity(code, rebuild);
  }
};

// Tab 0: the writers and the image file.
class CDoc8Def : public CPropertyPage {
 public:
  enum { IDD = 7293 };
  static constexpr int kList = 7001, kImageButton = 7142, kTargetText = 7021;
  explicit CDoc8Def(CDoc8Sheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The names of the checked rows: a device's display name, the row text
  // of the image recorder's row.
  std::vector<CString> CollectTargetNames() const;
  // 7021: string 360 with the writer count and the text, or the text alone
  // with no writer.
  void SetTargetText(const CString& text, size_t writers);
  void EnableImageButton(BOOL enable);

  CDoc8Sheet* m_owner;
  CCheckListBox m_list;
  COXBitmapButtonEx m_image;
  CStaticEx m_target;
  CString m_targetText;
  BOOL m_created = FALSE;
};

// Tab 1 of a CD project: the CD options.
class CDoc8Adv : public CPropertyPage {
 public:
  enum { IDD = 7294 };
  explicit CDoc8Adv(CDoc8Sheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // Shows the option words, Boot and CAV (while the page exists); always
  // keeps the words.
  void SetState(DWORD value, DWORD mask, BOOL boot, BOOL cav);
  // The boxes as an option value word, Boot and CAV; the kept value word
  // before the page exists.
  DWORD GetState(BOOL* boot, BOOL* cav) const;
  void EnableAll(BOOL enable);

  CDoc8Sheet* m_owner;
  BOOL m_created = FALSE;
  DWORD m_value = 0, m_mask = 0;
  BOOL m_boot = FALSE, m_cav = FALSE;
  // The close-disc state the user had when CAV was turned on.
  BOOL m_closeBeforeCAV = FALSE;
};

// Tab 1 of a DVD project: the DVD options.
class CDoc8DVDAdv : public CPropertyPage {
 public:
  enum { IDD = 7507 };
  explicit CDoc8DVDAdv(CDoc8Sheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void SetState(DWORD value, DWORD mask, BOOL boot, BOOL cav);
  DWORD GetState(BOOL* boot, BOOL* cav) const;
  void EnableAll(BOOL enable);

  CDoc8Sheet* m_owner;
  BOOL m_created = FALSE;
  DWORD m_value = 0;
  BOOL m_boot = FALSE, m_cav = FALSE;
};

class CDoc8Sheet : public CPropertySheet {
 public:
  CDoc8Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane);

  BOOL OnInitDialog() override;
  // The option page of the project's kind and the autoloader page; every
  // page window exists afterwards and page 0 is shown.
  void AddPages(BOOL dvdProject);
  // Lists the eligible writers and chooses the project's ones.
  void Init(CJobDevices* devices, CMivoDoc* doc);
  // Everything that follows from the checked writers.
  void OnWriterSelectionChanged();
  // The refresh of the view: the option page's enabling, the document's
  // options read back, the boot rule and the media check. Nonzero when the
  // project may start.
  BOOL Refresh(BOOL refreshRequest);
  BOOL Exchange();
  // Button 7142: the trays of real writers, else the image file chooser.
  void OnImageButton();
  // The clicks of the option pages that act at once.
  void OnOptionClicked(int id);
  BOOL IsDVDProject() const;

  COptions* Options() const;
  void SetOptions(COptions* options) { m_options = options; }
  // The image extension of the project (string 6109 without its dot).
  static CString OwnImageExtension();

  CString m_source;  // string 311
  CDoc8Adv m_cd;
  CDoc8DVDAdv m_dvd;
  CDoc8Def m_def;
  CMivoDoc* m_doc = nullptr;
  BOOL m_isoName = FALSE;
  BOOL m_closeChoice = FALSE;  // the remembered close-disc choice
  CString m_emptied;
  CDoc0Autoloader m_autoloader;
  CStatPane* m_pane;
  CWritePane* m_writePane;
  CJobDevices* m_devices = nullptr;
  CBaseView* m_view = nullptr;
  DWORD m_value = 0, m_mask = 0;
  CTabCtrlEx m_tabs;
  SWriteLayoutLink m_link;
  BOOL m_printer = FALSE, m_changerTaken = FALSE, m_networkTarget = FALSE;

 private:
  BOOL& CloseField() const;
  void ShowOptionWords();
  void SetCloseBox(BOOL on);
  BOOL CloseBoxChecked() const;
  // The target TOC's sessions: append an open one / drop the last one,
  // with the third entry of the TOC list.
  void AppendOpenSession();
  void DropLastSession();
  BOOL LastSessionOpen() const;
  void AfterSessionChange();
  // The target closes after the write (or stays open for a further
  // session): the close-disc field of the project kind, the open session
  // of the target and the layout's next-session row follow.
  void ApplyCloseDisc(BOOL close);
  void Log(DWORD level, UINT message);
  COptions* m_options = nullptr;
  BOOL m_dvdProject = FALSE;
  BOOL m_pagesAdded = FALSE;
  // Set while the boot rule holds the boot box disabled and unchecked.
  BOOL m_bootLocked = FALSE;
};
