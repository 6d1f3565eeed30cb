/*
 * Decides from plain arguments, with no state kept between calls, whether a deletion asks first,
 * which session and track a row name means, and how list text splits into triples. Names are
 * parsed strictly: a malformed part rejects the whole name.
 */
#include "masteringviews/pane_rules.h"

#include <cctype>
#include <cstdlib>

namespace panerules {

BOOL DeleteAsks(int selectedRows, BOOL folder, BOOL hasDataRecord, DWORD confirmations) {
  const BOOL folders = (confirmations & kConfirmFolders) != 0, files = (confirmations & kConfirmFiles) != 0;
  // With several rows the folder and data record arguments play no part.
  if (selectedRows > 1) return folders && files;
  if (folder && !folders) return FALSE;
  if (hasDataRecord && !files) return FALSE;
  return TRUE;
}

namespace {

// A decimal number filling the whole text.
std::optional<int> Number(const CString& text) {
  const CString t = text;
  // At most nine digits keep the value within int, so atoi cannot overflow.
  if (t.IsEmpty() || t.GetLength() > 9) return std::nullopt;
  for (int i = 0; i < t.GetLength(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  return std::atoi(t.GetString());
}

}  // namespace

std::optional<std::pair<int, int>> SessionAndTrack(const CString& name) {
  const int colon = name.Find(':');
  if (colon < 0) return std::nullopt;
  const auto session = Number(name.Left(colon));
  if (!session) return std::nullopt;
  const CString rest = name.Mid(colon + 1);
  // "3:" gives (3, 0), while "3:x" and "3:1:2" are rejected.
  if (rest.IsEmpty()) return std::make_pair(*session, 0);
  const auto track = Number(rest);
  if (!track) return std::nullopt;
  return std::make_pair(*session, *track);
}

std::vector<CString> TextGroups(const CString& text) {
  std::vector<CString> groups;
  for (int at = 0; at + 3 <= text.GetLength(); at += 3) groups.push_back(text.Mid(at, 3));
  return groups;
}

}  // namespace panerules
