// CWebLog: the toolkit log the server gives to its device manager and
// recorders. Engine events become message-log entries of user "<SYSTEM>";
// questions are never shown and answered with 2 at once.
#pragma once

#include "core/log.h"

class CConfig;
class CMaster;

class CWebLog : public CCdxLog {
 public:
  CWebLog(CConfig* config, CMaster* master);

  int MessageBoxQEL(UINT flags, DWORD messageId, ...) override;
  void Event(SCdxEvent* event) override;
  using CCdxLog::Event;

  CConfig* Config() const { return m_pConfig; }
  CMaster* Master() const { return m_pMaster; }

 private:
  CConfig* m_pConfig;
  CMaster* m_pMaster;
};
