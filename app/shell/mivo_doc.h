// CMivoDoc: the one document class of the program. Every open project, of
// any type, is one CMivoDoc: the settings it keeps (copied from the settings
// store when it is made, then changed by its pages), the devices and media
// chosen, the layouts (a mastering project owns its layout tree), the event
// list, and the run-time links between its view, its job thread and the
// toolkit (log, abort event, write queue).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/toc.h"
#include "devices/cluster.h"
#include "shell/write_preparation.h"
#include "ui/afxwin.h"

class CCdxLog;
class COptions;

class CMivoDoc : public CDocument {
  DECLARE_DYNCREATE(CMivoDoc)

 public:
  static constexpr UINT kSchema = 6;
  static constexpr int kOptionFlags = 13;

  CMivoDoc();
  ~CMivoDoc() override;

  void DeleteContents() override;
  BOOL OnNewDocument() override;
  BOOL OnOpenDocument(LPCTSTR path) override;
  void OnCloseDocument() override;
  BOOL SaveModified() override;
  BOOL OnSaveDocument(LPCTSTR path) override;
  // Saving a project without a file of its own asks for a project file name.
  BOOL DoFileSave() override;
  // A project made from an image file is a new project referring to the
  // image: it takes no file name, only a title of a new project.
  void SetPathName(LPCTSTR path, BOOL addToRecent = TRUE) override;
  void Serialize(CArchive& ar) override;

  // Stores or loads the project by the archive's direction; `defaults`
  // chooses the per-type defaults form of the stream.
  void SerializeProject(CArchive& ar, BOOL defaults);
  // The per-type defaults file "<data folder>/rkwdoc<type>.dat": save, load
  // (neither flag) or delete (delete flag alone).
  BOOL ProjectDefaults(BOOL save, BOOL erase);
  int GetProjectCode() const;
  BOOL ImagePathsChanged(const CString& source, const std::vector<CString>& targets) const;
  // The events as text, `width` columns wide; null (and length 0) when
  // there are none or a conversion failed. Free with FreeText.
  char* EventsToText(DWORD width, DWORD& length) const;
  static void FreeText(char* text);
  static int CountTextLines(const char* text, DWORD length);
  static CString GetTextLine(const char* text, DWORD length, int line);
  // "log.txt" in the folder of the setting "LogPath".
  void WriteEventLogFile() const;

  // The document's type-index source: the template's current type.
  static int TemplateType(const CMivoDoc* doc);

  // --- fields, in declared order ---
  int m_typeIndex = -1;
  volatile LONG m_jobRunning = 0;
  CCdxLog* m_log = nullptr;
  HANDLE m_abortEvent = nullptr;
  void* m_writeQueue = nullptr;
  DWORD m_blocksPerTransfer = 0;
  BOOL m_modifiedRequest = FALSE;
  // Made from the image file given to open (until it gets a file of its own).
  BOOL m_fromImage = FALSE;
  // The project as last opened, made or saved, without its events: a
  // project whose only change is events logged asks no question on close.
  std::string m_savedState;
  std::string ProjectState();
  void KeepProjectState() { m_savedState = ProjectState(); }
  // The user has pressed a key, clicked or dropped something in one of the
  // project's windows: from then on what changes in it is a change to ask
  // about on close (until then its views' refreshes only complete the
  // project as it was opened).
  bool m_userTouched = false;
  DWORD m_busy = 1;
  int m_readerIndex = -1;
  BOOL m_sourceIsDVD = FALSE, m_sourceRewritable = FALSE;
  BOOL m_sourceChanged = TRUE;
  BOOL m_sourceReady = FALSE;
  CCdxTOC m_sourceTOC;
  CCdxCDChangerRange m_readerRange;
  std::vector<DWORD> m_writerIndexes;
  DWORD m_targetSpeedBits = 0;
  BOOL m_targetIsDVD = FALSE, m_targetRewritable = FALSE;
  BOOL m_targetChanged = TRUE;
  BOOL m_targetReady = FALSE;
  // The first writer held no medium at the last media check.
  BOOL m_noMedium = FALSE;
  CCdxTOC m_targetTOC;
  CCdxCDChangerRange m_writerRange;
  CString m_sourceName;
  std::vector<CString> m_targetNames;
  std::vector<CCdxTOC> m_tocList;
  std::array<BOOL, kOptionFlags> m_option{};
  DWORD m_readMode = 0;
  DWORD m_cacheMB = 0;
  CString m_tempFolder;
  CString m_workFolder;
  DWORD m_writeMode = 0;
  DWORD m_copies = 0;
  DWORD m_cdSpeed = 0, m_dvdSpeed = 0;
  BOOL m_throughImage = FALSE;
  std::array<BOOL, 4> m_writerOption{};
  BOOL m_dvdJob = FALSE;
  std::array<DWORD, 7> m_defaultsCopy{};
  // "CDPrinterPrintApp", "CDPrinterGoodParam", "CDPrinterCmdGood",
  // "CDPrinterBadParam", "CDPrinterCmdBad".
  std::array<CString, 5> m_label;
  DWORD m_rejectLimit = 0;
  BOOL m_cycleOnly = FALSE, m_skipCleanup = FALSE, m_printFirst = FALSE;
  std::vector<SCdxEvent> m_events;
  DWORD m_cdCapacity = 0, m_dvdCapacity = 0;
  std::array<DWORD, 4> m_suggested{0, 0, 2, 0};
  DWORD m_eraseWord = 1;
  CString m_spareString;
  std::array<DWORD, 2> m_spareWords{};
  BOOL m_closeAudioDisc = FALSE;
  std::array<BOOL, 3> m_cddb{};
  DWORD m_spareWord3 = 0;
  HANDLE m_stopEvent = nullptr;
  DWORD m_mediumKind = 0;
  DWORD m_fileSystem = 0;
  DWORD m_dataType = 0;
  BOOL m_closeCD = FALSE, m_closeDVD = FALSE;
  DWORD m_postGap = 0;
  BOOL m_cav = FALSE, m_fixVideoTS = FALSE;
  BOOL m_doNotAppend = FALSE;
  BOOL m_autoImport = FALSE;
  BOOL m_udf = FALSE;
  BOOL m_boot = FALSE;
  BOOL m_hybrid = FALSE;
  DWORD m_spareWord4 = 0;
  BOOL m_dvdFlag = FALSE;
  CString m_spareString2;
  CString m_extensionList;
  LONGLONG m_dateFrom = 0, m_dateTo = 0, m_dateSet = 0, m_timeSet = 0;
  // Volume name, application, publisher, abstract, bibliographic,
  // copyright, preparer.
  std::array<CString, 7> m_volume;
  std::vector<DWORD> m_driveProps;
  // The key handler of the project's layout tree (key, repeat, flags), set
  // by the tree while it shows this project; the status pane passes its
  // edit commands to it when it has no event list of its own.
  std::function<void(UINT, UINT, UINT)> m_layoutKeys;
  // The project's layout (model, records, totals, write preparation): a
  // mastering project's, made by the layout side when its layout page binds
  // it; null for other projects. It goes with the document.
  std::unique_ptr<CProjectLayout> m_layout;
  // The preparation the project's job writes the layout with; null when the
  // project has no layout.
  std::shared_ptr<CWritePreparation> WritePreparation() const {
    return m_layout ? m_layout->WritePreparation() : nullptr;
  }

 private:
  void CopyDefaults();
  void CloseOwnedObjects();
};

// The summary line of a layout: its name, sessions, tracks and length.
void FormatDiscSummary(BOOL withTime, BOOL withSize, const CCdxTOC& toc, CString& out);
