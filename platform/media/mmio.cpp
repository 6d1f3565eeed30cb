// RIFF reading on stdio: chunks are 8-byte headers (id, little-endian size)
// followed by the data and a pad byte when the size is odd.
#include "media/mmio.h"

#include <cstdio>

#include "win32/byte_order.h"

// Walks the chunks of a RIFF file through one stdio stream. The stream's position is the state
// shared by all calls: mmioDescend reads headers from wherever it stands and leaves it inside the
// matching chunk, mmioRead consumes from there, and mmioAscend moves it to the following sibling.
// The length, measured once at open, bounds searches without a parent.
struct MmioFile {
  FILE* file = nullptr;
  long length = 0;
};

namespace {}  // namespace

HMMIO mmioOpen(LPCSTR name, void*, DWORD flags) {
  // Only the two lowest bits are compared, so MMIO_ALLOCBUF passes and changes nothing.
  if (name == nullptr || (flags & 3) != MMIO_READ) return nullptr;
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return nullptr;
  auto* h = new MmioFile;
  h->file = f;
  std::fseek(f, 0, SEEK_END);
  h->length = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return h;
}

UINT mmioClose(HMMIO h, UINT) {
  if (h == nullptr) return MMSYSERR_INVALPARAM;
  std::fclose(h->file);
  delete h;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO h, char* buffer, LONG count) {
  // Reads aren't bounded by the current chunk; callers limit `count` by its cksize.
  if (h == nullptr || buffer == nullptr || count < 0) return -1;
  return static_cast<LONG>(std::fread(buffer, 1, static_cast<size_t>(count), h->file));
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  if (h == nullptr) return -1;
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  if (std::fseek(h->file, offset, whence) != 0) return -1;
  return static_cast<LONG>(std::ftell(h->file));
}

UINT mmioDescend(HMMIO h, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags) {
  if (h == nullptr || chunk == nullptr) return MMSYSERR_INVALPARAM;
  // Saved first because every header examined overwrites `chunk`; after a failed search it holds
  // the last one read, so refill it before retrying.
  const FOURCC wantedId = chunk->ckid, wantedForm = chunk->fccType;
  // A chunk's data lies inside its parent's (after the parent's form).
  const long end = parent != nullptr ? static_cast<long>(parent->dwDataOffset) + static_cast<long>(parent->cksize)
                                     : h->length;
  for (;;) {
    const long at = std::ftell(h->file);
    if (at < 0 || at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    BYTE head[12];
    if (std::fread(head, 1, 8, h->file) != 8) return MMIOERR_CHUNKNOTFOUND;
    chunk->ckid = win32::GetLe32(head);
    chunk->cksize = win32::GetLe32(head + 4);
    chunk->dwDataOffset = static_cast<DWORD>(at + 8);
    chunk->fccType = 0;
    chunk->dwFlags = 0;
    const bool container = chunk->ckid == FOURCC_RIFF || chunk->ckid == FOURCC_LIST;
    if (container) {
      // The form belongs to the data: dwDataOffset and cksize include these four bytes, though the
      // position is now past them.
      if (std::fread(head + 8, 1, 4, h->file) != 4) return MMIOERR_CHUNKNOTFOUND;
      chunk->fccType = win32::GetLe32(head + 8);
    }
    bool match = true;
    if (flags & MMIO_FINDCHUNK) match = chunk->ckid == wantedId;
    else if (flags & MMIO_FINDRIFF) match = chunk->ckid == FOURCC_RIFF && chunk->fccType == wantedForm;
    else if (flags & MMIO_FINDLIST) match = chunk->ckid == FOURCC_LIST && chunk->fccType == wantedForm;
    if (match) return MMSYSERR_NOERROR;
    // Skip the chunk with its pad byte; a size running past the end stops.
    const long next = at + 8 + static_cast<long>(chunk->cksize) + (chunk->cksize & 1);
    // A 5-byte chunk at 12 leads to 12 + 8 + 5 + 1 = 26. Requiring progress keeps the loop finite.
    if (next <= at || next > end || std::fseek(h->file, next, SEEK_SET) != 0) return MMIOERR_CHUNKNOTFOUND;
  }
}

UINT mmioAscend(HMMIO h, LPMMCKINFO chunk, UINT) {
  if (h == nullptr || chunk == nullptr) return MMSYSERR_INVALPARAM;
  // Computed from `chunk` alone, so it doesn't matter how much of the data was read.
  const long next = static_cast<long>(chunk->dwDataOffset) + static_cast<long>(chunk->cksize) + (chunk->cksize & 1);
  if (std::fseek(h->file, next, SEEK_SET) != 0) return MMIOERR_CANNOTSEEK;
  return MMSYSERR_NOERROR;
}
