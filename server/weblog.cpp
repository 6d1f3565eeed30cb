// Engine events into the message log; see weblog.h.
#include "weblog.h"

#include <cstring>

#include "config.h"
#include "server_strings.h"
#include "text_convert.h"

CWebLog::CWebLog(CConfig* config, CMaster* master) : CCdxLog(nullptr), m_pConfig(config), m_pMaster(master) {}

int CWebLog::MessageBoxQEL(UINT, DWORD, ...) { return 2; }

void CWebLog::Event(SCdxEvent* event) {
  if (event == nullptr) return;
  if (event->dwLevel >= LockedFilterLevel()) {
    DWORD type = (event->dwType == CdxEventError || event->dwType == CdxEventSystemError) ? LogError : LogWarning;
    // The record's text is cut at its own end too, so a forged record
    // without a terminator is read no further than its field.
    char field[sizeof event->szText + 1];
    std::memcpy(field, event->szText, sizeof event->szText);
    field[sizeof event->szText] = '\0';
    char text[151];
    CopyTextCut(text, sizeof text, field, 150);
    LONG underTest = 1;
    ImageCheckState.compare_exchange_strong(underTest, 2);
    if (m_pConfig != nullptr) m_pConfig->AddLogEntry(text, type, ServerString(IDS_SYSTEM_USER), "");
  }
  delete event;
}
