// The compilation page: the source tree on the left, the target tree with
// the usage bar on the right. The target tree shows the arrangement's rows
// above the seven fixed rows (new disc, the track-files group and its five
// kinds of files).
#pragma once

#include <string>
#include <vector>

#include <memory>

#include "compilation/page_run.h"
#include "compilation/source_discs.h"
#include "compilation/target_list.h"
#include "shell/splitters.h"
#include "ui/propsheet.h"
#include "ui/treelist.h"

namespace compilation {

class CDoc6Ad;

class CDoc6SD : public CPropertyPage {
 public:
  explicit CDoc6SD(std::vector<CCdxTOC>& tocs, ArrangeSettings settings = {});

  BOOL OnInitDialog() override;
  // The page's commands of a run: 1727 write request, 1724 start, 1725
  // thread ended; the others go to the page's base.
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // Binds the page to its document, its view (which gets the job-done
  // signal) and the advanced page (read options, working folder).
  void Bind(CMivoDoc* doc, CWnd* view, CDoc6Ad* advanced);
  // The run of the page; null before Bind.
  PageRun* Run() { return m_run.get(); }
  LONG State() const { return m_run ? m_run->State() : kStateInitial; }
  // The periodic refresh: takes the working folder from the advanced page.
  void RefreshSources();
  // Whether a write could start: a target disc row exists and no preview
  // runs or is loaded from the sources.
  BOOL ReadyFlag() const;
  // Trees, the page's splitter and the advanced page's controls.
  void EnableControls(BOOL enable);
  // The trees, the usage bar and the splitter follow the page's size.
  void Layout();
  const std::string& WorkFolder() const { return m_workFolder; }
  DWORD ReadOptionWord() const { return m_readOptions; }

  TargetArrangement& Targets() { return m_targets; }
  COXTreeCtrl& SourceTree() { return m_sourceTree; }
  COXTreeCtrl& TargetTree() { return m_targetTree; }
  // The fixed rows in order: new disc, track files, WAV, MP3, WMA, data
  // track files, MPEG files.
  const std::vector<HTREEITEM>& FixedRows() const { return m_fixed; }

  // One reader of the source tree: its name and, when a disc was read, its
  // source TOC.
  struct SourceDevice {
    std::string name;
    DWORD index = 0;
    const CCdxTOC* disc = nullptr;
  };
  // Builds the source tree: a drive row per device, below it the disc, its
  // sessions and their tracks. Rows carry their SourceRowCode.
  void FillSourceTree(const std::vector<SourceDevice>& devices);

  // Builds the target tree again from the arrangement.
  void FillTargetTree();
  // The place a drop on `row` of the target tree lands on.
  DropPlace PlaceOfRow(HTREEITEM row) const;

  std::vector<CCAudioDisc> m_sourceDiscs;

 private:
  HTREEITEM AddRow(const TargetRow& row, HTREEITEM parent);
  void StartRun();
  void EndRun();

  CMivoDoc* m_doc = nullptr;
  CWnd* m_view = nullptr;
  CDoc6Ad* m_advanced = nullptr;
  std::unique_ptr<PageRun> m_run;
  std::string m_workFolder;
  DWORD m_readOptions = 0;
  CxSplitterWnd m_split;

  TargetArrangement m_targets;
  COXTreeCtrl m_sourceTree, m_targetTree;
  std::vector<HTREEITEM> m_fixed;
  std::vector<LayoutItemRef> m_refs;  // item data of the user rows (index + 1)
};

}  // namespace compilation
