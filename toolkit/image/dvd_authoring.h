// The DVD-Video authoring interface: the class tree of a DVD-Video volume
// (control structure, title sets, program chains, menus, language units,
// button tables, sub-picture streams, video object sets, audio streams) and
// the video and audio encoder bases. The toolkit carries no DVD-Video
// authoring engine behind it: the factory answers no object, every
// operation answers "nothing done" and changes nothing, and only the listed
// setters and accessors work on members.
//
// Construction is not public: objects of the tree would come from the
// factory and the builder operations. Constructors are protected so that a
// program (or a test) can still derive from a class.
#pragma once

#include "core/log.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

class CCdxDVDTrackCodec;  // the audio stream's decoder
class CCdaDVD_VTS;
class CCdaDVD_Menu;
class CCdaDVD_LU;
class CCdaDVD_PGC;
class CCdaDVD_ButtonTable;
class CCdaDVD_SPUS;
class CCdaDVD_SPU;
class CCdaDVD_DCSQ;
class CCdaDVD_PXCD;
class CCdaDVD_VOB;
class CCdaDVD_Audio;

enum ECdaDVDTitlePlaybackType { CdaDVDTitleOneSequential = 0, CdaDVDTitleRandom = 1 };
enum ECdaDVDPGPlaybackMode { CdaDVDPGSequential = 0, CdaDVDPGRandom = 1, CdaDVDPGShuffle = 2 };

// Records passed through the interface; no operation reads them.
struct SDVD_VIDEOENCODING_PARMS {
  DWORD width, height, frameRate, bitRate, aspect, norm;
};
struct SDVD_MEDIAIMPORT {
  char path[260];
  DWORD type;
};
struct SNEW_CTLI {
  DWORD colour[4];
};
struct SVOBU_IN_CELL {
  DWORD first, count;
};
struct SVOBU_ARRAY {
  DWORD count;
  DWORD* sectors;
};
struct SCELL_ARRAY {
  DWORD count;
  DWORD* cells;
};
struct SAUDIO_LIST {
  char path[260];
  SAUDIO_LIST* next;
};
struct SCCDA_TRACKLENGTH {
  DWORD frames;
};
struct SAUTHORING_VIDEOSTREAM {
  char path[260];
  DWORD norm, type;
};
struct SAUTHORING_STILL2MPEG {
  char source[260];
  char target[260];
  DWORD norm;
};

// ---- encoder bases ----------------------------------------------------------------

class QEL_EXPORT CCdaDVD_VideoEncoder01 {
 public:
  CCdaDVD_VideoEncoder01() : m_lastError(0) {}
  CCdaDVD_VideoEncoder01(const CCdaDVD_VideoEncoder01&) = default;
  CCdaDVD_VideoEncoder01& operator=(const CCdaDVD_VideoEncoder01&) = default;
  virtual ~CCdaDVD_VideoEncoder01();

  virtual int VideoOpenStream(LPCSTR path, const SDVD_VIDEOENCODING_PARMS* parms);
  virtual int VideoDone();
  virtual int VideoFree();
  virtual int PutVideoFrame(const BYTE* frame, DWORD size);
  virtual int PutSPUFrame(const BYTE* frame, DWORD size);
  virtual int CloseVideoStream();
  virtual int CloseAudioStream(DWORD stream);
  virtual int CloseSPStream(DWORD stream);
  virtual int IsSPStreamOpen(DWORD stream);
  virtual int SendEndCodeSPStream(DWORD stream);
  virtual int MuxerDone();
  virtual int MuxerFree();
  virtual int IsMuxerInitializated();
  virtual int IsMuxerOpen();
  virtual int MuxerClose();
  virtual ULONGLONG GetVobSize();
  virtual int SplitVob();
  virtual int SendCommand(DWORD command, void* data);

  DWORD m_lastError;
};

class QEL_EXPORT CCdaDVD_AudioEncoder01 {
 public:
  CCdaDVD_AudioEncoder01() : m_lastError(0) {}
  CCdaDVD_AudioEncoder01(const CCdaDVD_AudioEncoder01&) = default;
  CCdaDVD_AudioEncoder01& operator=(const CCdaDVD_AudioEncoder01&) = default;
  virtual ~CCdaDVD_AudioEncoder01();

  virtual int AudioInit(DWORD frequency, DWORD bits, DWORD channels);
  virtual int AudioNew();
  virtual int AudioDefault();
  virtual int AudioDone();
  virtual int AudioFree();
  virtual int IsInitializated();
  virtual int PutAudioFrame(const BYTE* samples, DWORD size);

  DWORD m_lastError;
};

// ---- the volume ---------------------------------------------------------------------

class QEL_EXPORT CCdaDVD_VMG {
 public:
  // No authoring engine: answers null for any arguments.
  static CCdaDVD_VMG* Create(LPCSTR ifoPath, BOOL flag, CCdxLog* log);
  static void Destroy(CCdaDVD_VMG* vmg);

  CCdaDVD_Menu* CreateMenuTable() { return nullptr; }
  CCdaDVD_PGC* CreateFirstPlayPGC() { return nullptr; }
  CCdaDVD_VTS* AddVTS(LPCSTR) { return nullptr; }
  CCdaDVD_VTS* GetVTS(DWORD) { return nullptr; }
  int SetMenuAudioType(DWORD, DWORD) { return 0; }
  LPCSTR GetFileName(DWORD) { return nullptr; }
  int GenerateCoreFiles() { return 0; }
  int WriteIFO() { return 0; }
  DWORD GetUsedBlocks() { return 0; }
  DWORD GetTotFiles() { return 0; }
  int SetPRG_ID(DWORD) { return 0; }

  void SetRegions(BYTE regions) { m_regions = regions; }
  BYTE GetRegions() const { return m_regions; }
  void SetTotVolumes(WORD count);
  WORD GetTotVolumes() const;
  void SetVolumeNumber(WORD number);
  WORD GetVolumeNumber() const;
  const CString& GetIFOPath() const { return m_ifoPath; }
  CCdaDVD_Menu* GetMenu() const { return m_menu; }
  CCdaDVD_PGC* GetFirstPlayPGC() const { return m_firstPlay; }
  CCdaDVD_VOB* GetVOB() const { return m_vob; }
  DWORD GetTotVTSs() const { return m_totVTS; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_VMG(const CCdaDVD_VMG&) = default;
  CCdaDVD_VMG& operator=(const CCdaDVD_VMG&) = default;

 protected:
  CCdaDVD_VMG() = default;
  ~CCdaDVD_VMG() = default;

 private:
  CString m_ifoPath;
  BYTE m_regions = 0;
  BYTE m_volumes[2] = {};  // high byte first
  BYTE m_volumeNumber[2] = {};
  CCdaDVD_Menu* m_menu = nullptr;
  CCdaDVD_PGC* m_firstPlay = nullptr;
  CCdaDVD_VOB* m_vob = nullptr;
  DWORD m_totVTS = 0;
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_VTS {
 public:
  CCdaDVD_Menu* CreateMenuTable() { return nullptr; }
  CCdaDVD_PGC* AddPGC() { return nullptr; }
  CCdaDVD_PGC* GetPGC(DWORD) { return nullptr; }
  int AddTitle(ECdaDVDTitlePlaybackType) { return 0; }
  int SetAudioType(DWORD, DWORD) { return 0; }
  int SetMenuAudioType(DWORD, DWORD) { return 0; }
  int MakeParentalBlock(DWORD) { return 0; }
  int WriteIFO() { return 0; }

  const CString& GetIFOPath() const { return m_ifoPath; }
  CCdaDVD_VOB* GetVOB() const { return m_vob; }
  DWORD GetTotTitles() const { return m_totTitles; }
  DWORD GetTotPGCs() const { return m_totPGCs; }
  DWORD GetTotPRGsPerTitle(DWORD title) const { return title < 99 ? m_programsPerTitle[title] : 0; }
  ECdaDVDTitlePlaybackType GetTitleType(DWORD title) const {
    return title < 99 ? m_titleTypes[title] : CdaDVDTitleOneSequential;
  }
  DWORD GetTotSectors() const { return m_sectors; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_VTS(const CCdaDVD_VTS&) = default;
  CCdaDVD_VTS& operator=(const CCdaDVD_VTS&) = default;

 protected:
  CCdaDVD_VTS() = default;
  ~CCdaDVD_VTS() = default;

 private:
  CString m_ifoPath;
  CCdaDVD_VOB* m_vob = nullptr;
  DWORD m_totTitles = 0;
  DWORD m_totPGCs = 0;
  DWORD m_programsPerTitle[99] = {};
  ECdaDVDTitlePlaybackType m_titleTypes[99] = {};
  DWORD m_sectors = 0;
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_Menu {
 public:
  CCdaDVD_LU* AddLU(LPCSTR) { return nullptr; }
  CCdaDVD_LU* GetLU(DWORD) { return nullptr; }

  DWORD GetAttributes() const { return m_attributes; }
  DWORD GetTotLUs() const { return m_totLUs; }
  CCdaDVD_VOB* GetVOB() const { return m_vob; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_Menu(const CCdaDVD_Menu&) = default;
  CCdaDVD_Menu& operator=(const CCdaDVD_Menu&) = default;

 protected:
  CCdaDVD_Menu() = default;
  ~CCdaDVD_Menu() = default;

 private:
  DWORD m_attributes = 0;
  DWORD m_totLUs = 0;
  CCdaDVD_VOB* m_vob = nullptr;
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_LU {
 public:
  CCdaDVD_PGC* AddPGC() { return nullptr; }
  CCdaDVD_PGC* AddMenu(DWORD) { return nullptr; }
  CCdaDVD_PGC* AddPrivatePGC() { return nullptr; }
  CCdaDVD_PGC* GetPGC(DWORD) { return nullptr; }
  int MakeParentalBlock(DWORD) { return 0; }

  const CString& GetLanguage() const { return m_language; }
  DWORD GetMenuExistence() const { return m_menuExistence; }
  DWORD GetTotPGCs() const { return m_totPGCs; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_LU(const CCdaDVD_LU&) = default;
  CCdaDVD_LU& operator=(const CCdaDVD_LU&) = default;

 protected:
  CCdaDVD_LU() = default;
  ~CCdaDVD_LU() = default;

 private:
  CString m_language;
  DWORD m_menuExistence = 0;
  DWORD m_totPGCs = 0;
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_PGC {
 public:
  int AddCell(CCdaDVD_VOB*, DWORD) { return 0; }
  int AddProgram(DWORD) { return 0; }
  int AddPreCommand(const BYTE*) { return 0; }
  int AddPostCommand(const BYTE*) { return 0; }
  int AddCellCommand(const BYTE*) { return 0; }
  int AddCommand(DWORD, const BYTE*) { return 0; }
  int SetPGC(CCdaDVD_PGC*) { return 0; }
  int SetNextPGC(CCdaDVD_PGC*) { return 0; }
  int SetPreviousPGC(CCdaDVD_PGC*) { return 0; }
  int SetGoUpPGC(CCdaDVD_PGC*) { return 0; }
  int SetPlaybackMode(ECdaDVDPGPlaybackMode) { return 0; }
  int SetStillTime(BYTE) { return 0; }
  int SetUserOperations(DWORD) { return 0; }
  int SetRGB(DWORD, BYTE, BYTE, BYTE) { return 0; }
  int SetYCrCb(DWORD, BYTE, BYTE, BYTE) { return 0; }
  int FixVOBU() { return 0; }
  int SetAvailableAudioStream(DWORD, BOOL) { return 0; }
  int SetAvailableSPStream(DWORD, BOOL) { return 0; }

  void SetProhibitedOperations(DWORD mask);
  DWORD GetProhibitedOperations() const;
  DWORD GetUserOperations() const { return GetProhibitedOperations(); }
  void SetTotPrograms(BYTE count) { m_programs = count; }
  BYTE GetTotPrograms() const { return m_programs & 0x7F; }
  DWORD GetPGC_ID() const { return m_id; }
  BYTE GetTitleNumber() const { return m_category[0] & 0x7F; }
  DWORD GetCategory() const;
  DWORD GetTotCells() const { return m_totCells; }
  DWORD GetTotCommands() const { return m_totCommands; }
  DWORD GetVOBUInCell(DWORD cell) const { return cell < 255 ? m_vobuInCell[cell] : 0; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_PGC(const CCdaDVD_PGC&) = default;
  CCdaDVD_PGC& operator=(const CCdaDVD_PGC&) = default;

 protected:
  CCdaDVD_PGC() = default;
  ~CCdaDVD_PGC() = default;

 private:
  DWORD m_id = 0;
  BYTE m_category[4] = {};
  BYTE m_prohibited[4] = {};  // high byte first
  BYTE m_programs = 0;
  DWORD m_totCells = 0;
  DWORD m_totCommands = 0;
  DWORD m_vobuInCell[255] = {};
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_ButtonTable {
 public:
  int SetPosition(DWORD, WORD, WORD, WORD, WORD) { return 0; }
  int SetAdjacentButtons(DWORD, BYTE, BYTE, BYTE, BYTE) { return 0; }
  int AssignCommand(DWORD, const BYTE*) { return 0; }
  int SetSelectionColorInformation(const SNEW_CTLI*) { return 0; }
  int SetActionColorInformation(const SNEW_CTLI*) { return 0; }
  int SetTimeRange(DWORD, DWORD) { return 0; }
  int SetMaxSelectableButtons(DWORD) { return 0; }

  void SetButtonOffset(BYTE offset) { m_buttonOffset = offset; }
  BYTE GetButtonOffset() const { return m_buttonOffset; }
  DWORD GetTotButtons() const { return m_totButtons; }
  DWORD GetTotGroups() const { return m_totGroups; }
  const BYTE* GetHLI() const { return m_hli; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_ButtonTable(const CCdaDVD_ButtonTable&) = default;
  CCdaDVD_ButtonTable& operator=(const CCdaDVD_ButtonTable&) = default;

 protected:
  CCdaDVD_ButtonTable() = default;
  ~CCdaDVD_ButtonTable() = default;

 private:
  BYTE m_buttonOffset = 0;
  DWORD m_totButtons = 0;
  DWORD m_totGroups = 0;
  BYTE m_hli[22] = {};
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_SPUS {
 public:
  CCdaDVD_SPU* AddSPU(DWORD) { return nullptr; }
  CCdaDVD_SPU* AddSPU(LPCSTR, DWORD) { return nullptr; }
  CCdaDVD_SPU* AddSPU_Text(LPCSTR, DWORD, DWORD) { return nullptr; }
  CCdaDVD_SPU* AddPrivSPU(DWORD) { return nullptr; }
  CCdaDVD_SPU* GetSPU(DWORD) { return nullptr; }
  int SetFont(LPCSTR, DWORD) { return 0; }
  DWORD GetLanguageType() { return 0; }
  int Draw_bitmap(const BYTE*, DWORD, DWORD) { return 0; }
  DWORD BitvecGetBits32(const BYTE*, DWORD) { return 0; }
  // Stores nothing.
  int AssignLanguage(LPCSTR) { return 1; }

  WORD GetSPLanguageCode() const { return m_languageCode; }
  const CString& GetSPLanguageCodeEx() const { return m_languageCodeEx; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_SPUS(const CCdaDVD_SPUS&) = default;
  CCdaDVD_SPUS& operator=(const CCdaDVD_SPUS&) = default;

 protected:
  CCdaDVD_SPUS() = default;
  ~CCdaDVD_SPUS() = default;

 private:
  WORD m_languageCode = 0;
  CString m_languageCodeEx;
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_SPU {
 public:
  CCdaDVD_DCSQ* AddDCSQ(DWORD) { return nullptr; }
  CCdaDVD_DCSQ* GetDCSQ(DWORD) { return nullptr; }
  int GeneratePXD() { return 0; }
  int MakePDXFromFile(LPCSTR) { return 0; }
  BYTE* GetDynamicSPU() { return nullptr; }
  BYTE* GetDynamicDCSQT() { return nullptr; }
  int FillRLELine(const BYTE*, DWORD) { return 0; }
  int SetBits2(BYTE*, DWORD, DWORD) { return 0; }
  int Initialize() { return 0; }
  // Asks its video object set to add the unit, which answers 0.
  int AddToVideo();

  DWORD GetSP_ID() const { return m_id; }
  DWORD GetSPTime() const { return m_time; }
  DWORD GetPDXWidth() const { return m_width; }
  DWORD GetPDXHeight() const { return m_height; }
  DWORD GetTotDCSQ() const { return m_totDCSQ; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_SPU(const CCdaDVD_SPU&) = default;
  CCdaDVD_SPU& operator=(const CCdaDVD_SPU&) = default;

 protected:
  CCdaDVD_SPU() = default;
  ~CCdaDVD_SPU() = default;

 private:
  CCdaDVD_VOB* m_vob = nullptr;
  DWORD m_id = 0;
  DWORD m_time = 0;
  DWORD m_width = 0;
  DWORD m_height = 0;
  DWORD m_totDCSQ = 0;
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_DCSQ {
 public:
  int AddDCCMD(BYTE) { return 0; }
  int AddDCCMD(BYTE, DWORD) { return 0; }
  int AddDCCMD(BYTE, WORD, WORD) { return 0; }
  int AddDCCMD(BYTE, WORD, WORD, WORD, WORD) { return 0; }
  int AddDCCMD(BYTE, const BYTE*, DWORD) { return 0; }
  CCdaDVD_PXCD* AddPXCD() { return nullptr; }
  int AnnexL() { return 0; }
  int CheckDim(DWORD, DWORD) { return 0; }
  DWORD GetPosMem() { return 0; }

  DWORD GetStartTime() const { return m_startTime; }
  DWORD GetSize() const { return m_size + 4; }
  const BYTE* GetDCCMDBuffer() const { return m_buffer; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_DCSQ(const CCdaDVD_DCSQ&) = default;
  CCdaDVD_DCSQ& operator=(const CCdaDVD_DCSQ&) = default;

 protected:
  CCdaDVD_DCSQ() = default;
  ~CCdaDVD_DCSQ() = default;

 private:
  DWORD m_startTime = 0;
  DWORD m_size = 0;
  BYTE m_buffer[64] = {};
  DWORD m_lastError = 0;
};

class QEL_EXPORT CCdaDVD_PXCD {
 public:
  int AddLCI(WORD, WORD) { return 0; }
  int AddPCI(WORD, BYTE) { return 0; }
  BYTE* GetDynamicPXCD() { return nullptr; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_PXCD(const CCdaDVD_PXCD&) = default;
  CCdaDVD_PXCD& operator=(const CCdaDVD_PXCD&) = default;

 protected:
  CCdaDVD_PXCD() = default;
  ~CCdaDVD_PXCD() = default;

 private:
  DWORD m_lastError = 0;
};

// ---- video object set and audio stream ------------------------------------------------

class QEL_EXPORT CCdaDVD_VOB : public CCdaDVD_VideoEncoder01 {
 public:
  int CreateVideo(const SDVD_VIDEOENCODING_PARMS*) { return 0; }
  int GetVideoParams(SDVD_VIDEOENCODING_PARMS*) { return 0; }
  int SetDefaultVideoParams() { return 0; }
  int AddVideoFile(LPCSTR) { return 0; }
  int AddVideoFrame(const BYTE*, DWORD) { return 0; }
  int AddVideoFrame(LPCSTR) { return 0; }
  int AddEncoderVideoFrame(const BYTE*, DWORD) { return 0; }
  int AddEncoderAudioFrame(DWORD, const BYTE*, DWORD) { return 0; }
  int AddPrivVideoAudioFrame(const BYTE*, DWORD) { return 0; }
  int AddAudioSamples(DWORD, const BYTE*, DWORD) { return 0; }
  int AudioInit(DWORD, const SDVD_MEDIAIMPORT*) { return 0; }
  int AudioDeinit(DWORD) { return 0; }
  CCdaDVD_SPUS* AddSubPicture(LPCSTR) { return nullptr; }
  int AddSPUFrames(CCdaDVD_SPU*) { return 0; }
  CCdaDVD_ButtonTable* AddButtonTable() { return nullptr; }
  CCdaDVD_Audio* GetAudioStream(DWORD) { return nullptr; }
  CCdaDVD_SPUS* GetSPStream(DWORD) { return nullptr; }
  LPCSTR GetVOBPath(DWORD) { return nullptr; }
  int NextCell() { return 0; }
  int NextPass() { return 0; }
  int NextVOB() { return 0; }
  int SetSplitSize(ULONGLONG) { return 0; }
  int AddFile(LPCSTR) { return 0; }
  int OpenStream(DWORD) { return 0; }
  int CloseCurrentStream() { return 0; }
  int CloseAllAudioStreams() { return 0; }
  int CloseAllSPStreams() { return 0; }
  int CloseVideo() { return 0; }
  DWORD GetTotSectors() { return 0; }

  const CString& GetTemporaryDirectory() const { return m_temporaryFolder; }
  DWORD GetVideoAttributes() const { return m_videoAttributes; }
  DWORD GetLastVOBID() const { return m_lastVOB; }
  DWORD GetLastCELLID() const { return m_lastCell; }
  DWORD GetTotVOBUs() const { return m_totVOBUs; }
  DWORD GetTotCells() const { return m_totCells; }
  DWORD GetTotFiles() const { return m_totFiles; }
  DWORD GetTotAStreams() const { return m_totAudio; }
  DWORD GetTotSPStreams() const { return m_totSP; }
  const SVOBU_ARRAY* GetVOBUArray() const { return &m_vobus; }
  const SCELL_ARRAY* GetCellArray() const { return &m_cells; }
  BOOL IsMenu() const { return m_menu; }
  BOOL IsFirstPass() const { return m_firstPass; }
  DWORD GetLastError() const { return m_lastError; }

  CCdaDVD_VOB(const CCdaDVD_VOB&) = default;
  CCdaDVD_VOB& operator=(const CCdaDVD_VOB&) = default;

 protected:
  CCdaDVD_VOB() = default;
  ~CCdaDVD_VOB() override = default;

 private:
  CString m_temporaryFolder;
  DWORD m_videoAttributes = 0;
  DWORD m_lastVOB = 0;
  DWORD m_lastCell = 0;
  DWORD m_totVOBUs = 0;
  DWORD m_totCells = 0;
  DWORD m_totFiles = 0;
  DWORD m_totAudio = 0;
  DWORD m_totSP = 0;
  SVOBU_ARRAY m_vobus = {};
  SCELL_ARRAY m_cells = {};
  BOOL m_menu = FALSE;
  BOOL m_firstPass = FALSE;
};

class QEL_EXPORT CCdaDVD_Audio : public CCdaDVD_AudioEncoder01 {
 public:
  int AssignFiles(const SAUDIO_LIST*) { return 0; }
  int SetAudioLanguage(LPCSTR) { return 0; }
  int GetAudio(BYTE*, DWORD) { return 0; }
  int Init() { return 0; }
  int OpenAudioEncoder() { return 0; }
  int CloseAudioEncoder() { return 0; }
  int NextAudioTrack() { return 0; }
  int AddNode(LPCSTR) { return 0; }
  int RemoveAllNode() { return 0; }
  int FreeAudioList() { return 0; }
  int Clean() { return 0; }

  void SetFade(BYTE fadeIn, BYTE fadeOut) {
    m_fadeIn = fadeIn;
    m_fadeOut = fadeOut;
  }
  BYTE GetFadeIn() const { return m_fadeIn; }
  BYTE GetFadeOut() const { return m_fadeOut; }
  void SetLoopMode(DWORD mode) { m_loopMode = mode; }
  DWORD GetLoopMode() const { return m_loopMode; }
  void SetMute(BOOL mute) { m_mute = mute; }
  BOOL IsMute() const { return m_mute; }
  void SetVideoDuration(double seconds) { m_videoDuration = seconds; }
  double GetVideoDuration() const { return m_videoDuration; }
  void SetBytesRead(ULONGLONG bytes) { m_bytesRead = bytes; }
  ULONGLONG GetBytesRead() const { return m_bytesRead; }
  void SetTotBytes(ULONGLONG bytes) { m_totBytes = bytes; }
  ULONGLONG GetTotBytes() const { return m_totBytes; }
  DWORD GetAudioType() const { return m_audioType; }
  WORD GetLanguageCode() const { return m_languageCode; }
  const CString& GetLanguageCodeEx() const { return m_languageCodeEx; }
  DWORD GetLanguageType() const { return m_languageType; }
  BOOL IsAudioPresent() const { return m_present; }
  DWORD GetAudioIdx() const { return m_index; }
  DWORD GetTotFiles() const { return m_totFiles; }
  DWORD GetFrequency() const { return m_frequency; }
  DWORD GetBits() const { return m_bits; }
  DWORD GetChannels() const { return m_channels[0] > m_channels[1] ? m_channels[0] : m_channels[1]; }
  DWORD GetBitRate() const { return m_bitRate; }
  ULONGLONG GetLenghtFirstTrack() const { return m_firstTrackLength; }
  BYTE* GetBuffer() const { return m_buffer; }
  CCdxDVDTrackCodec* GetAudioDecodec() const { return m_decoder; }
  DWORD GetLastError() const { return m_lastError; }
  DWORD GetBufferLen() const { return 1152000; }

  CCdaDVD_Audio(const CCdaDVD_Audio&) = default;
  CCdaDVD_Audio& operator=(const CCdaDVD_Audio&) = default;

 protected:
  CCdaDVD_Audio() = default;
  ~CCdaDVD_Audio() override = default;

 private:
  BYTE m_fadeIn = 0;
  BYTE m_fadeOut = 0;
  DWORD m_loopMode = 0;
  BOOL m_mute = FALSE;
  double m_videoDuration = 0;
  ULONGLONG m_bytesRead = 0;
  ULONGLONG m_totBytes = 0;
  DWORD m_audioType = 0;
  WORD m_languageCode = 0;
  CString m_languageCodeEx;
  DWORD m_languageType = 0;
  BOOL m_present = FALSE;
  DWORD m_index = 0;
  DWORD m_totFiles = 0;
  DWORD m_frequency = 0;
  DWORD m_bits = 0;
  DWORD m_channels[2] = {};
  DWORD m_bitRate = 0;
  ULONGLONG m_firstTrackLength = 0;
  BYTE* m_buffer = nullptr;  // not owned
  CCdxDVDTrackCodec* m_decoder = nullptr;
};

// ---- stand-alone video stream encoder --------------------------------------------------

class CFile;

// Made by CCdaAuthoring::CreateVideoStreamEncoder and released by
// CCdaAuthoring::CloseVideoStreamEncoder. No encoder is present: every
// operation answers 0 (failure) and nothing is produced.
class QEL_EXPORT CCdaVideoStreamEncoder {
 public:
  CCdaVideoStreamEncoder();
  CCdaVideoStreamEncoder(const CCdaVideoStreamEncoder&) = delete;
  CCdaVideoStreamEncoder& operator=(const CCdaVideoStreamEncoder&) = delete;
  virtual ~CCdaVideoStreamEncoder();

  int CreateVideoStream(LPCSTR, const SAUTHORING_VIDEOSTREAM*) { return 0; }
  int CreateVideoStream(LPCSTR, DWORD, DWORD) { return 0; }
  int AddVideoFrame(const BYTE*, DWORD) { return 0; }
  int AddVideoFrame(LPCSTR) { return 0; }
  int AddStillPicture(LPCSTR) { return 0; }
  int AddStillPicture(const BYTE*, DWORD, DWORD) { return 0; }
  int AddStillPicture(const SAUTHORING_STILL2MPEG*) { return 0; }
  int AddAudioSamples(const BYTE*, DWORD) { return 0; }
  int AudioInit(DWORD, DWORD, DWORD) { return 0; }
  int AudioDeinit() { return 0; }
  int NextAudioTrack() { return 0; }
  int CloseVideoStream() { return 0; }

  const CString& GetOutputFileName() const { return m_outputName; }
  DWORD GetLastError() const { return m_lastError; }

 private:
  DWORD m_lastError = 0;
  CString m_outputName;
  CFile* m_output;
};
