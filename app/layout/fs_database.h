// CFSDataBase: the layout's file-system source. The image engine asks it for
// the image size, walks it (FindFirst, FindNext) on the job thread to lay
// the image out and reads the contents (Open, Read, Close) on its producer
// thread. Entry ids are the layout model's row ids (bit 0x1000000 marks a
// resource fork); a walk never leaves the layout's data node.
//
// A file that cannot be read as laid out (its source cannot be opened, or it
// delivers fewer bytes than its recorded size) fails its Read, so the image
// engine stops the production; the path is still listed in the failed
// paths. Rows marked NoContent or ZeroFill read as zeros without a source.
//
// Files marked BufferContent are copied into a mapped temporary buffer file
// while the layout is walked and served from there. A slot holds at most
// the file's recorded size; files of 4 GiB or more are never buffered.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/filesys_interface.h"
#include "layout/layout_model.h"

class CMivoDoc;
class CFS;

inline constexpr DWORD kFSForkBit = 0x1000000;

class CFSDataBase : public CCdpFileSysInterface {
  DECLARE_SERIAL(CFSDataBase)

 public:
  CFSDataBase();
  ~CFSDataBase() override;

  // Binds the source to a layout and a document (abort event, log,
  // options); either may be null in tests.
  void Attach(CLayoutModel* layout, CMivoDoc* document);
  CLayoutModel* Layout() const { return m_layout; }

  // The source's stored form inside the project file: one DWORD (the walk
  // word), then the layout tree's stored form (CFS). Storing takes the
  // attached layout (an empty layout when none is attached) and lets
  // `beforeStore` add the words the layout's owner keeps; loading keeps
  // the layout read in `loadedLayout` until its owner takes it.
  void Serialize(CArchive& ar) override;
  std::function<void(CFS& stream)> beforeStore;
  // Shared: a damaged file may refer to one stored layout from two sources.
  std::shared_ptr<CFS> loadedLayout;
  DWORD walkWord = 0;

  void* FindFirst(DWORD parent, CCdpObject* entry) override;
  int FindNext(void* find, CCdpObject* entry) override;
  int FindClose(void* find) override;
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
  int Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) override;
  int Close(void* data) override;
  // The layout's image in blocks: the image engine lays the layout out
  // from the image record bound with BindImageRecord (the directories,
  // path tables and every file's last block counted), plus 150 for a
  // post-gap and 10000 when the disc stays open. Without a record, or when
  // the layout cannot be laid out, the estimate from the totals (bytes /
  // block size, at least 300). The figure is kept while the layout, its
  // totals and the record's settings stay the same.
  DWORD Size() override;
  // The image record whose settings the measurement lays the layout out
  // with (its file-system source is this); null: the estimate only.
  void BindImageRecord(class CCdpImageData* record) { m_record = record; }
  // The estimate from the totals alone.
  DWORD EstimatedSize();

  // Creates and maps the buffer file for the layout's bytes to buffer;
  // FALSE with `error` -1 (no name) or the system error code.
  BOOL CreateTempBuffer(DWORD& error);
  void ReleaseTempFile();
  // Copies the row's file into the buffer; FALSE when it stays unbuffered.
  BOOL BufferFile(LayoutRowId row);
  // Publisher, preparer and application (128 characters each), copyright,
  // abstract and bibliographic file (37 each) into an image record.
  void StoreVolumeTexts(class CCdpImageData& record) const;
  // A new walk: walk index and base, bytes handed out, buffer fill and
  // pending fork path are reset.
  void ResetWalk();

  // Source paths that could not be opened during the current write.
  std::vector<CString> failedPaths;
  CString tempFileName;
  CString tempFolder;
  DWORD mediumKind = 0;
  // The buffer file's size (the layout's bytes to buffer, lowered to the
  // free space when that is smaller).
  ULONGLONG BufferSize() const { return m_bufferSize; }
  ULONGLONG BufferFill() const { return m_bufferFill; }

 private:
  struct SFind;
  struct SOpen;
  BOOL Aborted() const;
  BOOL Hybrid() const;
  // The row's entry into `entry`; FALSE when the row does not walk.
  void FillEntry(LayoutRowId row, CCdpFileData& entry, BOOL fromFindFirst, BOOL forkEntry = FALSE);
  void FillBootImage(CCdpObject* entry);
  BOOL Walkable(LayoutRowId row) const;

  CLayoutModel* m_layout = nullptr;
  CMivoDoc* m_document = nullptr;
  // The form last stored: it lives on, so that no later object of the
  // same archive takes its address (which the archive would write as a
  // reference to it).
  std::unique_ptr<CFS> m_stored;
  DWORD m_lastPercent = 0;
  LayoutRowId m_walkBase = 0;
  ULONGLONG m_bytesHandedOut = 0;
  ULONGLONG m_bufferFill = 0;
  ULONGLONG m_bufferSize = 0;
  HANDLE m_mapping = nullptr;
  BYTE* m_view = nullptr;
  CString m_pendingFork;
  LayoutRowId m_pendingForkRow = 0;
  // The image record of the measurement and the last measured figure with
  // what it was measured from.
  class CCdpImageData* m_record = nullptr;
  bool m_measuring = false;
  struct SMeasure {
    bool valid = false;
    unsigned long long changes = 0;
    ULONGLONG bytes = 0;
    DWORD files = 0, folders = 0, flags = 0, blocks = 0;
    DWORD bootSize = 0;
    BYTE names = 0;
  } m_measure;
  // Blocks of the layout as the image engine lays it out; FALSE when it
  // cannot be laid out.
  BOOL MeasureLayout(DWORD& blocks);
  // The image flags of the measurement: the record's, with the file
  // systems, boot image, UDF and hybrid of the document.
  DWORD MeasureFlags() const;
};
