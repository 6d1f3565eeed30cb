// Engine events into the message log; see weblog.h.
#include "weblog.h"

#include <cstring>

#include "config.h"
#include "server_strings.h"

CWebLog::CWebLog(CConfig* config, CMaster* master) : CCdxLog(nullptr), m_pConfig(config), m_pMaster(master) {}

int CWebLog::MessageBoxQEL(UINT, DWORD, ...) { return 2; }

void CWebLog::Event(SCdxEvent* event) {
  if (event == nullptr) return;
  if (event->dwLevel >= LockedFilterLevel()) {
    DWORD type = (event->dwType == CdxEventError || event->dwType == CdxEventSystemError) ? LogError : LogWarning;
    char text[151];
    std::memcpy(text, event->szText, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    CdxCutUtf8(text, 150);
    LONG underTest = 1;
    ImageCheckState.compare_exchange_strong(underTest, 2);
    if (m_pConfig != nullptr) m_pConfig->AddLogEntry(text, type, ServerString(IDS_SYSTEM_USER), "");
  }
  delete event;
}
