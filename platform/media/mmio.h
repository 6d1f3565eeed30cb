// Multimedia file I/O of RIFF files: open, chunk descent and ascent, reads
// and seeks, under the names the code above uses. Only reading is offered.
#pragma once

#include "win32/types.h"

typedef DWORD FOURCC;
struct MmioFile;
typedef MmioFile* HMMIO;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

// A chunk: its id, the size of its data, its form (RIFF and LIST), the
// offset of its data in the file and flags.
struct MMCKINFO {
  FOURCC ckid = 0;
  DWORD cksize = 0;
  FOURCC fccType = 0;
  DWORD dwDataOffset = 0;
  DWORD dwFlags = 0;
};
typedef MMCKINFO* LPMMCKINFO;

constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;

constexpr UINT MMSYSERR_NOERROR = 0;
constexpr UINT MMSYSERR_INVALPARAM = 11;
constexpr UINT MMIOERR_CHUNKNOTFOUND = 265;
constexpr UINT MMIOERR_CANNOTSEEK = 266;
constexpr UINT MMIOERR_CANNOTREAD = 263;

constexpr int SEEK_SET_MMIO = 0;

// Opens `name` for reading; null when it cannot be opened.
HMMIO mmioOpen(LPCSTR name, void* info, DWORD flags);
UINT mmioClose(HMMIO file, UINT flags);
// Reads up to `count` bytes; answers the count read, -1 on failure.
LONG mmioRead(HMMIO file, char* buffer, LONG count);
// Moves to an absolute offset; answers the new offset, -1 on failure.
LONG mmioSeek(HMMIO file, LONG offset, int origin);
// Descends into the next chunk (within `parent` when given) that matches
// the flags: any chunk, a chunk with `chunk->ckid` (MMIO_FINDCHUNK), or a
// RIFF or LIST chunk of form `chunk->fccType`.
UINT mmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags);
// Moves to the end of `chunk` (and its pad byte).
UINT mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT flags);

#define mmioOpenA mmioOpen
