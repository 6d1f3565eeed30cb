// Numbers of the program's texts that the jobs use, and the helpers that log
// them and load them.
#pragma once

#include <utility>

#include "core/log.h"
#include "jobs/mivo_session.h"
#include "mfc/cstring.h"

enum : DWORD {
  kTextJobSource = 202,
  kTextTocSeparator = 249,
  kTextTocUnitCD = 250,
  kTextTocUnitDVD = 588,
  kTextTimeSpan = 337,

  kEvtQueue = 199,
  kEvtPassStart = 240,
  kEvtReadSourceToc = 241,
  kEvtTargetTooSmall = 243,
  kEvtLine = 246,
  kEvtBadLabel = 252,
  kEvtDevicesHeader = 275,
  kEvtElapsed = 276,
  kEvtSessionSimulate = 277,
  kEvtSessionWrite = 279,
  kEvtSessionVerify = 281,
  kEvtSessionImage = 283,
  kEvtCopyOne = 291,
  kEvtVerifyOne = 292,
  kEvtSourceBlank = 316,
  kEvtTempImage = 318,
  kEvtTempImageOpen = 320,
  kEvtTempImageRead = 321,
  kEvtRejectLimit = 330,
  kEvtTempImageToc = 334,
  kEvtCopyRange = 357,
  kEvtVerifyRange = 358,
  kEvtErase = 359,
  kEvtLastBlock = 363,
  kEvtJobFlags = 567,
  kEvtEraseFull = 569,
  kEvtChopped = 575,
  kEvtSourceHeader = 595,
  kEvtTargetHeader = 596,
  kEvtCycle = 598,
  kEvtNetworkDone = 599,
  kEvtPassDone = 326,  // +1 endless, +2 several, +3 several endless

  kAskSimulationDone = 298,
  kAskMediaSeveral = 299,
  kAskNextSeveral = 301,
  kAskMediaOne = 308,
  kAskNextOne = 315,
  kAskTempExists = 319,
  kAskInsertBlankSeveral = 323,
  kAskInsertBlankOne = 324,
  kAskNoMedium = 338,
  kAskEraseFirst = 201,
  kAskEraseNextOne = 562,
  kAskEraseNextSeveral = 563,
  kAskVerifyNextSeveral = 564,
  kAskVerifyNextOne = 565,
  kAskOverburn = 568,
  kAskCut = 576,
  kAskFewCopies = 577,
  kTextWaitBlank = 589,
  kAskRepairToc = 590,
  // The faults that message 590 asks about, one event each.
  kEvtFaultControl = 7700,
  kEvtFaultSessionEnd = 7701,
  kEvtFaultNoIndex = 7702,
  kEvtFaultShortTrack = 7703,
  kAskEraseNoMedium = 591,
  kAskNoMediumVerify = 592,
  kEvtFloppyFailed = 7462,
  kAskNoFloppy = 7463,

  // The mastering job.
  kTextLayoutSource = 6058,
  kEvtBufferFiles = 578,
  kEvtTooBig = 4400,
  kEvtSourceFailed = 6089,
  kEvtMediumClosed = 6091,
  kEvtLayoutReady = 6092,
  kAskTargetNotReady = 6093,
  kEvtNoWriter = 6095,
  kEvtNoReader = 6096,
  kEvtNoWriters = 6097,
  kEvtNoDevices = 6098,
  kEvtCheckFiles = 6119,
  kEvtMediumChanged = 6541,
  kEvtBuffered = 6557,
  kEvtBufferFailed = 6578,
  kAskNextMedia = 6579,
  kAskInsertMedia = 6580,
  kEvtResolveTracks = 6583,
  kEvtNoFilesLeft = 6621,
  kEvtFromTempImage = 6642,
  kEvtIsoOneTrack = 6646,
  kEvtTestIntoImage = 6671,
  kAskEraseMedium = 6673,
  kEvtErased = 6674,
  kEvtErasedEndless = 6675,
  kEvtCav = 7455,
  kAskInsertFloppy = 7464,
  kAskBootSettings = 7466,
  kEvtBootImageMissing = 7552,
  // Commands of the layout tree: show the boot settings; failed paths were
  // logged.
  kCmdBootSettings = 6026,
  kCmdFailedPaths = 6029,
};

// A text of the program's resource module.
inline CString JobText(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

// An event of the session's log with the job text as its source.
template <class... Args>
void LogEvent(CMivoSession& session, DWORD type, DWORD level, DWORD id, Args... args) {
  session.m_log->Event(static_cast<LPCSTR>(session.m_jobText), type, level, id, static_cast<DWORD>(-1), args...);
}
