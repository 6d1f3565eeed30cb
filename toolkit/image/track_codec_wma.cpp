// The Windows Media side of the track codec (kind 2).
#include "image/track_codec.h"

struct SCdxWmaState {};

BOOL CCdxTrackCodec::WmaConstruct() { return FALSE; }
BOOL CCdxTrackCodec::WmaRead(BYTE*, DWORD) { return FALSE; }
BOOL CCdxTrackCodec::WmaWrite(const BYTE*, DWORD) { return FALSE; }
void CCdxTrackCodec::WmaSeek(DWORD) {}
void CCdxTrackCodec::WmaClose() {}

BOOL ProbeWmaFile(const CString&, CCdxLog*, const CString&, CTrackInfo&, DWORD, ULONGLONG) { return FALSE; }
