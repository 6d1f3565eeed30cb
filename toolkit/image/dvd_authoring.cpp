#include "image/dvd_authoring.h"

#include "mfc/file.h"

CCdaDVD_VideoEncoder01::~CCdaDVD_VideoEncoder01() = default;
int CCdaDVD_VideoEncoder01::VideoOpenStream(LPCSTR, const SDVD_VIDEOENCODING_PARMS*) { return 0; }
int CCdaDVD_VideoEncoder01::VideoDone() { return 0; }
int CCdaDVD_VideoEncoder01::VideoFree() { return 0; }
int CCdaDVD_VideoEncoder01::PutVideoFrame(const BYTE*, DWORD) { return 0; }
int CCdaDVD_VideoEncoder01::PutSPUFrame(const BYTE*, DWORD) { return 0; }
int CCdaDVD_VideoEncoder01::CloseVideoStream() { return 0; }
int CCdaDVD_VideoEncoder01::CloseAudioStream(DWORD) { return 0; }
int CCdaDVD_VideoEncoder01::CloseSPStream(DWORD) { return 0; }
int CCdaDVD_VideoEncoder01::IsSPStreamOpen(DWORD) { return 0; }
int CCdaDVD_VideoEncoder01::SendEndCodeSPStream(DWORD) { return 0; }
int CCdaDVD_VideoEncoder01::MuxerDone() { return 0; }
int CCdaDVD_VideoEncoder01::MuxerFree() { return 0; }
int CCdaDVD_VideoEncoder01::IsMuxerInitializated() { return 0; }
int CCdaDVD_VideoEncoder01::IsMuxerOpen() { return 0; }
int CCdaDVD_VideoEncoder01::MuxerClose() { return 0; }
ULONGLONG CCdaDVD_VideoEncoder01::GetVobSize() { return 0; }
int CCdaDVD_VideoEncoder01::SplitVob() { return 0; }
int CCdaDVD_VideoEncoder01::SendCommand(DWORD, void*) { return 0; }

CCdaDVD_AudioEncoder01::~CCdaDVD_AudioEncoder01() = default;
int CCdaDVD_AudioEncoder01::AudioInit(DWORD, DWORD, DWORD) { return 0; }
int CCdaDVD_AudioEncoder01::AudioNew() { return 0; }
int CCdaDVD_AudioEncoder01::AudioDefault() { return 0; }
int CCdaDVD_AudioEncoder01::AudioDone() { return 0; }
int CCdaDVD_AudioEncoder01::AudioFree() { return 0; }
int CCdaDVD_AudioEncoder01::IsInitializated() { return 0; }
int CCdaDVD_AudioEncoder01::PutAudioFrame(const BYTE*, DWORD) { return 0; }

CCdaDVD_VMG* CCdaDVD_VMG::Create(LPCSTR, BOOL, CCdxLog*) { return nullptr; }
void CCdaDVD_VMG::Destroy(CCdaDVD_VMG*) {}

void CCdaDVD_VMG::SetTotVolumes(WORD count) {
  m_volumes[0] = static_cast<BYTE>(count >> 8);
  m_volumes[1] = static_cast<BYTE>(count);
}
WORD CCdaDVD_VMG::GetTotVolumes() const { return static_cast<WORD>(m_volumes[0] << 8 | m_volumes[1]); }
void CCdaDVD_VMG::SetVolumeNumber(WORD number) {
  m_volumeNumber[0] = static_cast<BYTE>(number >> 8);
  m_volumeNumber[1] = static_cast<BYTE>(number);
}
WORD CCdaDVD_VMG::GetVolumeNumber() const { return static_cast<WORD>(m_volumeNumber[0] << 8 | m_volumeNumber[1]); }

void CCdaDVD_PGC::SetProhibitedOperations(DWORD mask) {
  for (int i = 0; i < 4; ++i) m_prohibited[i] = static_cast<BYTE>(mask >> (24 - 8 * i));
}
DWORD CCdaDVD_PGC::GetProhibitedOperations() const {
  return DWORD(m_prohibited[0]) << 24 | DWORD(m_prohibited[1]) << 16 | DWORD(m_prohibited[2]) << 8 | m_prohibited[3];
}
DWORD CCdaDVD_PGC::GetCategory() const {
  return DWORD(m_category[0]) << 24 | DWORD(m_category[1]) << 16 | DWORD(m_category[2]) << 8 | m_category[3];
}

int CCdaDVD_SPU::AddToVideo() { return m_vob != nullptr ? m_vob->AddSPUFrames(this) : 0; }

CCdaVideoStreamEncoder::CCdaVideoStreamEncoder() : m_output(new CFile) {}
CCdaVideoStreamEncoder::~CCdaVideoStreamEncoder() { delete m_output; }
