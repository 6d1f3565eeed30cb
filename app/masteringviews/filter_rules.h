// The filter dialog's rules apart from its windows: which summary text each
// page shows for a rule, how the pages' values are tidied when they are read
// into a rule, and which folder names a rule may collect into.
#pragma once

#include <ctime>

#include "layout/layout_scan.h"

namespace filterrules {

// The summary of a page that states no criterion; it reads "-".
inline constexpr UINT kNoCriterion = 5014;

// Summary string numbers of the five pages for a rule.
UINT NameSummary(const FltAtt& rule);
UINT DateSummary(const FltAtt& rule);
UINT AttributeSummary(const FltAtt& rule);
UINT SizeSummary(const FltAtt& rule);
UINT TextSummary(const FltAtt& rule);

// The letters of the chosen attributes in the order A, H, R, S, C.
CString AttributeLetters(DWORD attributes);

// A date of a summary: the local time in the user's locale's "%c" form.
CString SummaryDate(LONGLONG time);

// Sizes read from the size page: rule 3 with equal sizes becomes rule 0, a
// second size below the first is swapped with it.
void TidySizes(FltAtt& rule);

// The days edit: a value above 365 becomes "365"; other texts stay.
CString ClampDays(const CString& text);

// A folder name to collect into: empty, or free of `:*?"<>|`.
BOOL IsValidFolderName(const CString& name);

}  // namespace filterrules
