/*
 * Pure rules that turn writer capabilities and document choices into plain data, with no window
 * touched and no state kept between calls. OptionWords packs choices and support into two bit
 * words; CDPageState and DVDPageState unpack them into box lists that a page can apply.
 * CountedSessions supplies the number that BootBoxAvailable tests. The image name functions work
 * on text alone and do not look at the disk.
 */
#include "masteringviews/write_options.h"

#include <algorithm>

#include "layout/layout_model.h"

namespace writeopts {

namespace {

CString Lower(const CString& text) {
  CString lower = text;
  lower.MakeLower();
  return lower;
}

// The final extension of a file name (after the last dot of its last
// component), lower case; empty when there is none.
CString FinalExtension(const CString& path) {
  const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
  const int dot = path.ReverseFind('.');
  // A name that is nothing but a dot and a suffix has no extension. For "a/.iso" the slash is at 1
  // and the dot at 2, so the result is empty; a dot inside a folder name, as in "a.b/disc", fails
  // the same test.
  if (dot <= slash + 1) return CString();
  return Lower(path.Mid(dot + 1));
}

}  // namespace

SOptionWords OptionWords(const SClusterCaps& caps, const SDocChoices& doc) {
  SOptionWords w;
  // Value and mask are filled independently, so a choice the writers do not support still keeps
  // its value bit. Readers that care about support must test the mask as well.
  auto bit = [&](DWORD b, BOOL value, BOOL supported) {
    if (value) w.value |= b;
    if (supported) w.mask |= b;
  };
  bit(kWriteRW, doc.writeRW, caps.writeRW);
  bit(kWriteRawSAO, doc.rawSAO, caps.rawSAO);
  bit(kDataMode1, doc.dataType == 1, TRUE);
  bit(kCloseDisc, doc.closeDisc, TRUE);
  bit(kWriteCDText, doc.cdText, caps.cdText);
  bit(kOverburn, doc.overburn, TRUE);
  bit(kOverburnLocked, doc.overburnLocked, TRUE);
  bit(kWriteTAO, doc.tao, caps.tao);
  return w;
}

std::vector<SBox> CDPageState(const SOptionWords& w, BOOL boot, BOOL cav) {
  const auto has = [](DWORD word, DWORD bit) { return (word & bit) != 0 ? TRUE : FALSE; };
  std::vector<SBox> boxes;
  boxes.push_back({kBoxCloseDisc, has(w.value, kCloseDisc), -1});
  boxes.push_back({kBoxBoot, boot, -1});
  // The lock wins over the stored choice: a value word of 0x6000 holds both overburn bits, yet the
  // box is shown unchecked and disabled.
  if (has(w.value, kOverburnLocked)) boxes.push_back({kBoxOverburn, FALSE, 0});
  else boxes.push_back({kBoxOverburn, has(w.value, kOverburn), 1});
  boxes.push_back({kRadioMode1, has(w.value, kDataMode1), -1});
  boxes.push_back({kRadioMode2, !has(w.value, kDataMode1), -1});
  // Each of the two exclusive boxes is disabled while the other is set. With value 0x8000 and mask
  // 0x8004 the track-at-once box is checked and enabled, and the raw box is disabled.
  boxes.push_back({kBoxRawSAO, has(w.value, kWriteRawSAO), has(w.mask, kWriteTAO) && !has(w.value, kWriteTAO)});
  boxes.push_back({kBoxTAO, has(w.value, kWriteTAO), has(w.mask, kWriteRawSAO) && !has(w.value, kWriteRawSAO)});
  boxes.push_back({kBoxWriteRW, has(w.value, kWriteRW), has(w.mask, kWriteRW)});
  boxes.push_back({kBoxCDText, has(w.value, kWriteCDText), has(w.mask, kWriteCDText)});
  boxes.push_back({kBoxCAV, cav, -1});
  return boxes;
}

std::vector<SBox> DVDPageState(const SOptionWords& w, BOOL boot, BOOL cav) {
  return {{kBoxBoot, boot, -1},
          {kBoxCAV, cav, -1},
          {kBoxCloseDisc, (w.value & kCloseDisc) != 0, -1},
          {kBoxOverburn, (w.value & kOverburn) != 0, -1}};
}

// Only the enabled states are meaningful for every entry; most checked fields are a plain FALSE,
// so the caller must not apply the checks.
std::vector<SBox> CDPageEnables(const SCDChecks& checks, DWORD mask, BOOL overburnLocked) {
  return {{kRadioMode1, FALSE, 1},
          {kRadioMode2, FALSE, 1},
          {kBoxRawSAO, checks.rawSAO, !checks.tao},
          {kBoxTAO, checks.tao, !checks.rawSAO},
          {kBoxWriteRW, FALSE, (mask & kWriteRW) != 0},
          {kBoxCDText, FALSE, (mask & kWriteCDText) != 0},
          {kBoxOverburn, FALSE, !overburnLocked}};
}

int CountedSessions(const std::vector<int>& sessionTypes) {
  int count = static_cast<int>(sessionTypes.size());
  if (count > 0 && sessionTypes.back() == 4) --count;
  return count;
}

BOOL BootBoxAvailable(DWORD layoutMode, int countedSessions) {
  const BOOL mode = layoutMode == LayoutMode::kNone || layoutMode == LayoutMode::kData ||
                    layoutMode == LayoutMode::kMixed || layoutMode == LayoutMode::kDataOther;
  return mode && countedSessions <= 1;
}

SWriteModes WriteModes(const SClusterModes& c) {
  SWriteModes m;
  m.mask = 1;
  if (c.verify) m.mask |= 2;
  // The bits add up: a real rewritable recorder with verify and test but no printer gets 1 + 2 + 4
  // + 16 = 23.
  if (c.test && !c.imageRecorder) m.mask |= 4;
  if (c.printer) m.mask |= 8;
  if (c.rewritable) m.mask |= 16;
  m.copies = !c.imageRecorder;
  return m;
}

BOOL IsImageName(const CString& name, const CString& ownExtension) {
  const CString lower = Lower(name);
  // The match may lie anywhere in the name, so "disc.iso.bak" counts as an image here, whereas
  // ChooseImageFile goes by the final extension.
  if (lower.Find(".iso") >= 0 || lower.Find(".cue") >= 0) return TRUE;
  return !ownExtension.IsEmpty() && lower.Find("." + Lower(ownExtension)) >= 0;
}

SImageChoice ChooseImageFile(const CString& chosen, int filterIndex, const CString& ownExtension) {
  SImageChoice choice;
  choice.file = chosen;
  const CString extension = FinalExtension(chosen);
  if (extension == "iso") {
    choice.isoName = TRUE;
    return choice;
  }
  // A cue sheet (with its BIN beside it) is the third kind the recorder
  // writes.
  if (extension == "cue") return choice;
  // An unknown suffix is kept and extended, not replaced: "disc.v2" with filter 2 becomes
  // "disc.v2.iso".
  if (ownExtension.IsEmpty() || extension != Lower(ownExtension)) {
    CString appended = "iso";
    if (filterIndex == 1 && !ownExtension.IsEmpty()) appended = ownExtension;
    else if (filterIndex == 3) appended = "cue";
    choice.file += "." + appended;
  }
  return choice;
}

}  // namespace writeopts
