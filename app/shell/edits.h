// Time and attribute edits: a masked edit for minutes, seconds and frames
// that can size itself to its text over a cell, and an edit that shows a set
// of flags as letters or takes a short typed code.
#pragma once

#include <memory>
#include <string>

#include "ui/afxwin.h"
#include "ui/tooltip.h"

// Masked edit of a time "mm:ss:ff". Mask characters: a digit is a digit
// position limited by that digit (read with the digits of its group to the
// left), 'c' a free position, anything else a literal shown as it stands.
class CPEdit : public CEdit {
 public:
  CPEdit();
  ~CPEdit() override;

  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void ResetFormat(BOOL longMinutes);
  void SetAnchor(int x, int y, int alignment);
  void SetRightLimit(int xLimit, int yLimit);
  void SetTipText(const std::string& text) { m_tipText = text; }
  void SetEndOnOutsideClick(BOOL on) { m_endOnOutsideClick = on; }

  virtual CString GetFieldText() const;
  virtual int SetFieldText(const std::string& text, int position);
  virtual void ClearField(BOOL fieldOnly);
  virtual void Beep();
  virtual BOOL PreInitialise() { return TRUE; }
  virtual BOOL Initialise();
  virtual int AfterChange() { return 0; }
  virtual void ResetArrays();
  virtual BOOL IsFieldPosition(int position) const;
  virtual int ZeroRange(int from, int to);
  virtual int InsertChar(int position, char c);
  virtual int ReplaceChar(int position, char c);
  virtual int NextFieldPos(int position) const;
  virtual int PrevFieldPos(int position) const;

  // Digit code of the mask at a text position, 1 for a free position, 2 for
  // a literal, 0 beyond the mask.
  int MaskCharAt(int position) const;
  const std::string& Mask() const { return m_mask; }

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // Keeps back the edit's own notifications of a text the control sets
  // itself (the parent hears this control's instead).
  BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;

 protected:
  void PreSubclassWindow() override;

 private:
  void ShowField(int caret);
  int FieldStart() const { return static_cast<int>(m_prefix.size()); }
  int FieldEnd() const { return static_cast<int>(m_prefix.size() + m_field.size()); }
  // Zeroes the digits of [from, to), moving the range right one position at
  // a time while it holds none, until it passes the end of the field. The
  // position of the first digit zeroed, or -1.
  int ZeroMovingRight(int from, int to);
  bool DigitAllowed(int position, char digit) const;
  void OnKeyDown(UINT key);
  void OnChar(UINT ch);
  void SizeToText(WINDOWPOS* pos);
  void Notify(UINT code);

  int m_heightPad = 6;
  int m_widthPad = 14;
  BOOL m_endOnOutsideClick = FALSE;
  std::string m_mask;
  std::string m_prefix;
  std::string m_suffix;
  std::string m_field;
  BOOL m_insertMode = TRUE;
  std::string m_tipText;
  std::unique_ptr<CToolTipCtrl> m_tip;
  int m_internalUpdate = 0;
  int m_settingText = 0;  // inside the edit's own WM_SETTEXT
  BOOL m_notifyChange = TRUE;
  bool m_haveRightLimit = false;
  int m_rightLimit = 0;
  int m_yLimit = 0;
  bool m_anchored = false;
  int m_alignment = 0;
  int m_anchorX = 0;
  int m_anchorY = 0;
  BOOL m_createdByCreate = FALSE;
  BOOL m_initialised = FALSE;
};

// Edit of flags shown as one-letter names, or of a short typed code.
class CAttribEdit : public CEdit {
 public:
  // Kinds: flags of a disc or session, flags of a track, typed digits, a
  // typed code of digits and capital letters.
  enum { kDiscFlags = 1924, kDigits = 1925, kTrackFlags = 1926, kCode = 1927 };

  void SetKind(int kind, DWORD flags);
  void SetMaxChars(int n) { m_maxChars = n; }
  DWORD GetFlags() const { return m_flags; }
  void SetFlags(DWORD flags);
  CString GetText() const { return m_typed.c_str(); }
  void ClearText();
  void UpdateText(const std::string& text);
  int GetKind() const { return m_kind; }

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  void PreSubclassWindow() override;

 private:
  bool IsFlagKind() const { return m_kind == kDiscFlags || m_kind == kTrackFlags; }
  void ShowTyped(int caret);
  void PostCommand(UINT cmd);
  // Toggles the flag whose letter is at the text position; FALSE when none.
  bool ToggleAt(const std::string& text, int position);
  void OnChar(UINT ch);
  void OnDelete();

  std::string m_typed;
  int m_maxChars = 0;
  int m_kind = 0;
  DWORD m_flags = 0;
};
