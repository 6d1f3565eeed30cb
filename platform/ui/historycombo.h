// A combo box that remembers what was typed into it: the newest entry on
// top, no duplicates (compared without case), at most a set number of
// entries. The list is kept in the user's profile, under the application's
// key in the sub-key "HistoryCombo", as a list-of-strings value named by the
// caller. With a persistence name set, the list is restored at once and
// saved after every addition.
#pragma once

#include <string>

#include "ui/ctrls.h"

class COXHistoryCombo : public CComboBox {
 public:
  static constexpr int kDefaultMaxHistory = 10;
  static constexpr const char* kSubKey = "HistoryCombo";

  // The value name under which the list is kept; restores it when the
  // window exists.
  void SetAutoPersistent(LPCTSTR valueName);
  CString GetAutoPersistent() const { return CString(m_valueName.c_str()); }
  void SetMaxHistoryCount(int count);
  int GetMaxHistoryCount() const { return m_max; }

  // Moves the edit's text (or `text`) to the top of the list. FALSE for an
  // empty text.
  BOOL AddNewItemToHistory();
  BOOL AddNewItemToHistory(LPCTSTR text);
  // Reads or writes the list; a null name uses the persistence name. A
  // missing or damaged value restores an empty list and answers FALSE.
  BOOL RestoreContents(LPCTSTR valueName = nullptr);
  BOOL SaveContents(LPCTSTR valueName = nullptr);

 private:
  std::string KeyPath() const;
  std::string m_valueName;
  int m_max = kDefaultMaxHistory;
};
