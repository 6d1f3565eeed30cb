// The device explorer: a modal dialog with the devices of the device table
// as a tree, the media read from them (disc, sessions, tracks, indexes) below
// their device rows, and a property sheet that shows the row clicked last.
#pragma once

#include <map>
#include <memory>

#include "core/log.h"
#include "core/toc.h"
#include "devices/device_mgr.h"
#include "mfc/collections.h"
#include "shell/explorer_pages.h"
#include "shell/shared_controls.h"
#include "ui/afxwin.h"
#include "ui/treelist.h"

class COptions;
class CCdxExplorer;

// Kinds of tree rows.
enum ExpItemKind : DWORD {
  ExpKindRoot = 0,
  ExpKindGroup = 1,
  ExpKindDevice = 2,
  ExpKindDisc = 3,
  ExpKindSession = 4,
  ExpKindTrack = 5,
  ExpKindIndex = 6,
};

// What a tree row stands for. The 32-bit data word of a row holds the same
// in packed form, but its fields are narrow (64 sessions, 128 tracks, 128
// slots): the explorer keeps this full record beside every row and works
// from it, so a medium with more sessions or tracks than the word holds
// shows its own pages.
struct ExpRow {
  DWORD kind = ExpKindRoot;
  BOOL inGroup = FALSE;
  DWORD slot = 0;
  DWORD session = 0;
  DWORD track = 0;
  // Device row: device index (main list); changer group: changer index;
  // group of identical units: 127; index row: index number.
  DWORD field = 0;

  // The packed data word: bit 0 in a group, 1-4 kind, 5-11 slot, 12-17
  // session, 18-24 track, 25-31 the field.
  DWORD Word() const;
  static ExpRow FromWord(DWORD word);
};

constexpr DWORD kExpIdenticalGroup = 127;

// The explorer's event sink: events and message boxes as the base log does;
// scan progress drives the explorer's bar.
class CExpLog : public CCdxLog {
 public:
  explicit CExpLog(HINSTANCE module = nullptr) : CCdxLog(module) {}
  void Signal(ECdxSignal kind, DWORD value) override;
  CCdxExplorer* m_pExplorer = nullptr;
};

// One medium read into the explorer.
struct CExpDisc {
  CCdxTOC m_toc;
  LONG m_device = -1;  // main-list index of the device it was read from; -1 = free
};

class CExpDiscArray : public CArray<CExpDisc, CExpDisc&> {
 public:
  // Copies the disc into the last free slot, else appends it; the slot.
  int AddDisc(CExpDisc& disc);
  // Frees the slot and drops free slots from the end of the array.
  void FreeDisc(int slot);
};

class CExpSheet : public CExpTabSheet {
 public:
  CExpSheet();

  // Enables the pages that fit the row, fills them and shows page `kind`.
  void ShowItem(const ExpRow& row);

  CExpPage0 m_page0;
  CExpPage1 m_page1;
  CExpPage2 m_page2;
  CExpPage3 m_page3;
  CExpPage4 m_page4;
  CExpPage5 m_page5;
  CExpPage6 m_page6;
  CExpDiscArray* m_pDiscs = nullptr;
  CCdxExplorer* m_pExplorer = nullptr;
  ExpRow m_shown;
};

class CCdxExplorer : public CDialog {
 public:
  static constexpr UINT kTemplate = 280;
  static constexpr int kTree = 1163;
  static constexpr int kPlace = 1166;
  static constexpr int kProgress = 1006;
  static constexpr int kPercent = 1167;
  static constexpr int kScanEx = 1165;
  static constexpr int kRead = 1038;
  static constexpr UINT kTreeBitmap = 292;

  CCdxExplorer(CWnd* parent, CCdxDeviceMgr* manager);
  ~CCdxExplorer() override;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;

  void FillDeviceTree();
  void OnClickTree();
  void OnDblClickTree();
  void OnReadMedium();
  void ReadMedium(HTREEITEM row, BOOL quick);
  void InsertMediumTree(HTREEITEM deviceRow, CExpDisc& disc);
  // Renames the first device row (or group row) at or above the selection.
  void RenameTreeItem(LPCTSTR text, BOOL deviceRow);
  void ShowProgress(DWORD value);

  CCdxDeviceMgr* GetDeviceMgr() const { return m_pDeviceMgr; }
  CCdxLog* GetLog() { return &m_log; }
  COXTreeCtrl& Tree() { return m_tree; }
  CExpSheet& Sheet() { return m_sheet; }
  CExpDiscArray& Discs() { return m_discs; }
  // The full record of a row (the root's for an unknown row).
  ExpRow RowOf(HTREEITEM item) const;
  // The settings; the application's when not set.
  void SetOptions(COptions* options) { m_pOptions = options; }
  COptions* Options() const;

  int m_scanEx = 0;

 private:
  HTREEITEM AddRow(LPCTSTR text, int image, HTREEITEM parent, const ExpRow& row);
  void DeleteRows(HTREEITEM item);

  CExpLog m_log;
  CCdxDeviceMgr* m_pDeviceMgr;
  CBitmap m_bitmap;
  CImageList m_images;
  CExpDiscArray m_discs;
  COXTreeCtrl m_tree;
  CProgressCtrl m_progress;
  CExpSheet m_sheet;
  COptions* m_pOptions = nullptr;
  std::map<HTREEITEM, ExpRow> m_rows;
};
