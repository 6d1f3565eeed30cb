/*
 * Maps a filter rule to string numbers and tidies its values, keeping no state between calls. The
 * summary functions return kNoCriterion when their criterion is unset and otherwise pick or
 * compute a number, so the numbering of the strings must match the arithmetic here. Only TidySizes
 * changes the rule it is given.
 */
#include "masteringviews/filter_rules.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace filterrules {

UINT NameSummary(const FltAtt& rule) {
  if (rule.namePattern.IsEmpty()) return kNoCriterion;
  return rule.nameInvert != 0 ? 5040 : 5020;
}

UINT DateSummary(const FltAtt& rule) {
  // A selector above 2 counts as 0, which keeps the sum below within its three groups of four.
  const DWORD kind = rule.timeSelector > 2 ? 0 : rule.timeSelector;
  const UINT exclude = rule.dateReverse != 0 ? 1 : 0;
  switch (rule.dateTest) {
    case 1:
    case 2:
    case 3:
    // Test 2 with selector 1, reversed, gives 5022 + 1 + 4 + 20 = 5047.
    case 4: return 5022 + (rule.dateTest - 1) + 4 * kind + 20 * exclude;
    case 5: return (rule.firstDate == 0 ? 7611 : 7605) + 2 * kind + exclude;
    default: return kNoCriterion;
  }
}

UINT AttributeSummary(const FltAtt& rule) {
  // Bits without a letter do not count: a mask of 0x10 alone states no criterion.
  if (AttributeLetters(rule.attributeMask).IsEmpty()) return kNoCriterion;
  return rule.attributeSense != 0 ? 5041 : 5021;
}

UINT SizeSummary(const FltAtt& rule) {
  if (rule.sizeTest < 1 || rule.sizeTest > 4) return kNoCriterion;
  if (rule.sizeTest == 3 && rule.firstSize == rule.secondSize) return kNoCriterion;
  return 5034 + (rule.sizeTest - 1) + (rule.sizeReverse != 0 ? 20 : 0);
}

UINT TextSummary(const FltAtt& rule) {
  if (rule.content.IsEmpty()) return kNoCriterion;
  static const UINT texts[2][2][2] = {{{5038, 5060}, {5058, 5062}}, {{5039, 5061}, {5059, 5063}}};
  return texts[rule.contentCase != 0][rule.contentOptional != 0][rule.wideText != 0];
}

CString AttributeLetters(DWORD attributes) {
  static const struct {
    DWORD bit;
    char letter;
  } order[] = {{0x20, 'A'}, {0x2, 'H'}, {0x1, 'R'}, {0x4, 'S'}, {0x800, 'C'}};
  CString letters;
  for (const auto& a : order)
    if ((attributes & a.bit) != 0) letters += a.letter;
  return letters;
}

CString SummaryDate(LONGLONG time) {
  const time_t t = static_cast<time_t>(time);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return CString();
  char text[128] = {};
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  // strftime_l needs a valid locale, so "C" stands in when the user's cannot be created.
  if (user == static_cast<locale_t>(0)) user = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const size_t n = strftime_l(text, sizeof text, "%c", &local, user);
  freelocale(user);
  return CString(text, static_cast<int>(n));
}

void TidySizes(FltAtt& rule) {
  if (rule.sizeTest != 3) return;
  if (rule.firstSize == rule.secondSize) rule.sizeTest = 0;
  else if (rule.secondSize < rule.firstSize) std::swap(rule.firstSize, rule.secondSize);
}

CString ClampDays(const CString& text) {
  char* end = nullptr;
  // Only the leading number counts: "400x" becomes "365", while "12x" and "-5" stay.
  const long value = std::strtol(text.GetString(), &end, 10);
  if (end != text.GetString() && value > 365) return "365";
  return text;
}

// Slashes and backslashes pass, so nested paths are accepted.
BOOL IsValidFolderName(const CString& name) { return name.FindOneOf(":*?\"<>|") < 0; }

}  // namespace filterrules
