#include "shell/speed_tables.h"

#include <string>

#include "ui/afxwin.h"

namespace {

struct BitFactor {
  DWORD bit;
  UINT cd;
  UINT dvd;  // 0: no DVD speed of that bit
};

const BitFactor kSpeedFactorTable[] = {
    {0x0001, 1, 1},  {0x0002, 2, 2},   {0x0004, 4, 3},   {0x0008, 6, 4},   {0x0010, 8, 5},        {0x0020, 10, 6},
    {0x0040, 12, 8}, {0x0080, 16, 10}, {0x0100, 20, 12}, {0x0200, 24, 14}, {0x0400, 32, 16},      {0x0800, 40, 0},
    {0x1000, 44, 0}, {0x2000, 48, 0},  {0x4000, 52, 0},  {0x8000, 56, 0},  {0x80000000u, 80, 80},
};

constexpr UINT kMax = 80;

// Each list ends with the maximum entry; strings name the entries.
const UINT kReadList[] = {1, 2, 4, 8, kMax};
const UINT kReadStrings[] = {380, 381, 383, 385, 397};
const UINT kCdWriteList[] = {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 44, 48, 52, 56, kMax};
const UINT kCdWriteStrings[] = {380, 381, 383, 384, 385, 386, 387, 388, 389, 390, 391, 392, 393, 394, 395, 396, 397};
const UINT kDvdWriteList[] = {1, 2, 3, 4, 6, 8, 10, 12, kMax};
const UINT kDvdWriteStrings[] = {380, 381, 382, 383, 384, 385, 386, 387, 397};

struct List {
  const UINT* factors;
  const UINT* strings;
  int count;
};

List ListOf(BOOL write, BOOL dvd) {
  if (!write) return {kReadList, kReadStrings, 5};
  if (dvd) return {kDvdWriteList, kDvdWriteStrings, 9};
  return {kCdWriteList, kCdWriteStrings, 17};
}

void Fill(CWnd* dialog, int id, const List& l) {
  if (!id) return;
  auto* combo = static_cast<CComboBox*>(dialog->GetDlgItem(id));
  if (!combo) return;
  combo->ResetContent();
  for (int i = 0; i < l.count; ++i) {
    std::string text = qelui::RcString(l.strings[i]);
    if (text.empty()) text = l.factors[i] == kMax ? "Max" : std::to_string(l.factors[i]) + "x";
    combo->AddString(text.c_str());
  }
}

}  // namespace

UINT SpeedBitToFactor(DWORD bit, BOOL dvd) {
  for (const BitFactor& e : kSpeedFactorTable)
    if (e.bit == bit) return dvd ? e.dvd : e.cd;
  return 0;
}

DWORD SpeedFactorToBit(UINT factor, BOOL dvd) {
  if (factor == 0) return 0;
  for (const BitFactor& e : kSpeedFactorTable)
    if ((dvd ? e.dvd : e.cd) == factor) return e.bit;
  return 0;
}

int SpeedListCount(BOOL write, BOOL dvd) { return ListOf(write, dvd).count; }

int SpeedToIndex(UINT factor, BOOL write, BOOL dvd) {
  List l = ListOf(write, dvd);
  for (int i = 0; i < l.count - 1; ++i)
    if (l.factors[i] == factor) return i;
  return l.count - 1;
}

int IndexToSpeed(int index, BOOL write, BOOL dvd) {
  List l = ListOf(write, dvd);
  if (index < 0 || index >= l.count - 1) return -1;
  return static_cast<int>(l.factors[index]);
}

int SpeedModeFromFlags(DWORD flags) {
  if (flags == 0x200) return 1;
  if (flags == 0x300) return 2;
  return 0;
}

DWORD SpeedModeToFlags(int index) {
  if (index == 1) return 0x200;
  if (index == 2) return 0x300;
  return 0x100;
}

void ResetCombo(CWnd* dialog, int id) {
  if (auto* combo = static_cast<CComboBox*>(dialog->GetDlgItem(id))) combo->ResetContent();
}

void ResetSpeedCombos(CWnd* dialog, int id1, int id2, int id3, int id4) {
  for (int id : {id1, id2, id3, id4})
    if (id) ResetCombo(dialog, id);
}

void FillSpeedCombos(CWnd* dialog, int read1, int read2, int cdWrite, int dvdWrite) {
  Fill(dialog, read1, ListOf(FALSE, FALSE));
  Fill(dialog, read2, ListOf(FALSE, FALSE));
  Fill(dialog, cdWrite, ListOf(TRUE, FALSE));
  Fill(dialog, dvdWrite, ListOf(TRUE, TRUE));
}

void FillSpeedModeCombo(CWnd* dialog, int id) {
  auto* combo = static_cast<CComboBox*>(dialog->GetDlgItem(id));
  if (!combo) return;
  for (UINT s : {312u, 313u, 314u}) combo->AddString(qelui::RcString(s).c_str());
}
