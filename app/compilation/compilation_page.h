// The compilation page: the source tree on the left, the target tree with
// the usage bar on the right. The target tree shows the arrangement's rows
// above the seven fixed rows (new disc, the track-files group and its five
// kinds of files).
#pragma once

#include <string>
#include <vector>

#include "compilation/source_discs.h"
#include "compilation/target_list.h"
#include "ui/propsheet.h"
#include "ui/treelist.h"

namespace compilation {

class CDoc6SD : public CPropertyPage {
 public:
  explicit CDoc6SD(std::vector<CCdxTOC>& tocs, ArrangeSettings settings = {});

  BOOL OnInitDialog() override;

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

  TargetArrangement m_targets;
  COXTreeCtrl m_sourceTree, m_targetTree;
  std::vector<HTREEITEM> m_fixed;
  std::vector<LayoutItemRef> m_refs;  // item data of the user rows (index + 1)
};

}  // namespace compilation
