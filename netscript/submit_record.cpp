/*
 * Lays out a job order as one flat byte record with little-endian numbers: a head, fixed-size
 * parts, then the texts end to end. A first pass adds up the text lengths and decides which
 * sources are linked, so that the record can be allocated once; the second pass must copy exactly
 * the texts that were counted. A last pass numbers the label and source contents that are streamed
 * after the record. Places stored in the record count from the end of the 12-byte head.
 */
#include "submit_record.h"

#include <sys/vfs.h>

#include <cstdio>
#include <cstring>

#include "batch_errors.h"
#include "win32/byte_order.h"

namespace qelnet_script {
namespace {

// These sizes are also the strides of the label and source tables, so a field added to an entry
// must still end within them: the last word of a source starts at 36 and ends at 40.
constexpr size_t kHead = 12;     // OperInfo_T
constexpr size_t kJobInfo = 44;  // JobInfo_T
constexpr size_t kOrderInfo = 340;
constexpr size_t kLabelInfo = 24;
constexpr size_t kSourceInfo = 40;
constexpr char kClientVersion[] = "4.60.00.1214";

// File system magic numbers of network file systems.
bool IsNetworkFileSystem(long type) {
  // The cast matters where long has 32 bits: 0xFE534D42 would be negative as a signed value and
  // match no case. A type not listed here counts as local.
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFE534D42:  // SMB2
    case 0xFF534D42:  // CIFS
    case 0x65735546:  // FUSE (sshfs and other network mounts)
    case 0x564C:      // NCP
    case 0x73757245:  // Coda
    case 0x61636673:  // ACFS
    case 0x47504653:  // GPFS
    case 0x00C36400:  // Ceph
      return true;
    default: return false;
  }
}

bool IsFileKind(uint32_t kind) { return kind == kLabelImage || kind == kLabelProductKey; }
bool IsAudio(uint32_t kind) { return kind == kMp3 || kind == kWav || kind == kWma; }

}  // namespace

bool IsFixedDrivePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct statfs fs;
  // A path that cannot be examined, for example one that does not exist, counts as not local, and
  // InitInstance then streams the source instead of linking it.
  if (::statfs(path.c_str(), &fs) != 0) return false;
  return !IsNetworkFileSystem(fs.f_type);
}

int JobOrderData::InitInstance(JobOrderOptions* order, uint32_t clientTag) {
  // This changes the caller's order, not a copy.
  if (!order->serverIsLocal) order->localServerLink = false;
  if (order->labels.size() > 255) {
    std::printf("\n**Error: More than 255 labels are specified.\n\n");
    return 113;
  }
  links_.assign(order->sources.size(), false);
  size_t orderTexts = order->volumeName.size() + order->resultReportDest.size();
  size_t labelTexts = 0;
  // Must count what the copy calls below write: too small a sum would let memcpy run past the end
  // of the record.
  for (const LabelData& l : order->labels)
    if (!IsFileKind(l.kind)) labelTexts += l.fontName.size() + l.data.size();
  size_t sourceTexts = 0;
  for (size_t i = 0; i < order->sources.size(); ++i) {
    const SourceData& s = order->sources[i];
    sourceTexts += s.sourceName.size() + s.destination.size() + s.isoName.size();
    const std::string local = LocalPath(s.sourcePath);
    if (order->localServerLink && !IsAudio(s.kind) && IsFixedDrivePath(local)) {
      // The source entry has 15 bits for the length, so 32767 bytes is the longest path.
      if (local.size() >= 32768) {
        std::printf("\n**Error: Source path \"%s\" is too long to link.\n\n", s.sourcePath.c_str());
        return 119;
      }
      links_[i] = true;
      sourceTexts += local.size();
    }
  }
  const size_t labels = order->labels.size(), sources = order->sources.size();
  const size_t size = kHead + kJobInfo + kOrderInfo + kLabelInfo * labels + kSourceInfo * sources + orderTexts +
                      labelTexts + sourceTexts;
  record_.assign(size, 0);
  std::vector<uint8_t>& b = record_;
  b[0] = 5;
  win32::PutLe32(&b[4], static_cast<uint32_t>(size));
  win32::PutLe32(&b[8], clientTag);
  const size_t J = kHead;
  win32::PutLe32(&b[J + 0], 0x11111111);
  std::memcpy(&b[J + 4], kClientVersion, sizeof kClientVersion);
  b[J + 24] = 1;
  b[J + 25] = static_cast<uint8_t>(labels);
  win32::PutLe32(&b[J + 28], static_cast<uint32_t>(sources));
  const uint32_t labelList = kJobInfo + kOrderInfo;
  const uint32_t sourceList = labelList + static_cast<uint32_t>(kLabelInfo * labels);
  win32::PutLe32(&b[J + 32], kJobInfo);
  win32::PutLe32(&b[J + 36], labelList);
  win32::PutLe32(&b[J + 40], sourceList);

  // With one label and one source, the lists start at 384 and 408 and the texts at 448.
  uint32_t text = sourceList + static_cast<uint32_t>(kSourceInfo * sources);
  // Returns the place where a text starts and moves on past it. An empty text gets the current
  // place without moving; it skips memcpy because an index at the very end of the record would be
  // out of range.
  auto copy = [&](const std::string& t) {
    uint32_t at = text;
    if (!t.empty()) std::memcpy(&b[J + at], t.data(), t.size());
    text += static_cast<uint32_t>(t.size());
    return at;
  };

  const size_t O = J + kJobInfo;
  b[O + 0] = static_cast<uint8_t>(order->discType);
  b[O + 1] = static_cast<uint8_t>(order->sourceType);
  b[O + 2] = order->compress;
  b[O + 3] = order->label;
  b[O + 4] = order->copyProtection;
  b[O + 5] = static_cast<uint8_t>(order->resultReportType);
  b[O + 6] = static_cast<uint8_t>(order->resultReportDest.size());
  b[O + 7] = static_cast<uint8_t>(order->volumeName.size());
  b[O + 8] = static_cast<uint8_t>(order->writingSpeed);
  win32::PutLe32(&b[O + 12], order->quantity);
  win32::PutLe32(&b[O + 16], copy(order->volumeName));
  win32::PutLe32(&b[O + 20], copy(order->resultReportDest));
  for (int w = 0; w < 4; ++w) win32::PutLe32(&b[O + 24 + 4 * w], order->writingFlags.word[w]);

  for (size_t i = 0; i < labels; ++i) {
    const LabelData& l = order->labels[i];
    const size_t L = J + labelList + kLabelInfo * i;
    b[L + 0] = static_cast<uint8_t>(l.kind);
    // The font fields of an image stay zero; its length and place are filled in by the contents
    // pass.
    if (l.kind == kLabelImage) continue;
    const bool productKey = l.kind == kLabelProductKey;
    b[L + 1] = productKey ? 0 : l.bold;
    b[L + 2] = productKey ? 0 : l.italic;
    b[L + 3] = static_cast<uint8_t>(l.fontSize);
    b[L + 4] = productKey ? 0 : static_cast<uint8_t>(l.fontName.size());
    win32::PutLe32(&b[L + 8], productKey ? 0 : l.fontColor);
    win32::PutLe32(&b[L + 16], copy(productKey ? std::string() : l.fontName));
    if (!productKey) {
      win32::PutLe32(&b[L + 12], static_cast<uint32_t>(l.data.size()));
      win32::PutLe32(&b[L + 20], copy(l.data));
    }
  }

  for (size_t i = 0; i < sources; ++i) {
    const SourceData& s = order->sources[i];
    const size_t S = J + sourceList + kSourceInfo * i;
    b[S + 0] = static_cast<uint8_t>(s.kind);
    b[S + 1] = static_cast<uint8_t>(s.sourceName.size());
    b[S + 2] = static_cast<uint8_t>(s.destinationType);
    b[S + 3] = static_cast<uint8_t>(s.destination.size());
    b[S + 4] = static_cast<uint8_t>(s.isoName.size());
    b[S + 6] = s.attributes & 1;
    win32::PutLe32(&b[S + 12], copy(s.sourceName));
    win32::PutLe32(&b[S + 8], copy(s.destination));
    win32::PutLe32(&b[S + 16], copy(s.isoName));
    win32::PutLe32(&b[S + 20], order->preserveTimestamp ? s.creationTime : 0);
    if (links_[i]) {
      const std::string local = LocalPath(s.sourcePath);
      // The path has no place field of its own: it starts where the ISO name ends, so it must be
      // copied right after it. Its length is split over two bytes, with 0x80 marking the link: 300
      // is 0x12C and gives 0x81 and 0x2C.
      copy(local);
      b[S + 5] = static_cast<uint8_t>(0x80 | (local.size() >> 8));
      b[S + 7] = static_cast<uint8_t>(local.size() & 0xFF);
    } else {
      b[S + 5] = 1;
    }
  }

  // Contents follow the record in the stream, numbered on from the texts.
  uint64_t offset = text;
  for (size_t i = 0; i < labels; ++i) {
    const LabelData& l = order->labels[i];
    if (!IsFileKind(l.kind)) continue;
    const size_t L = J + labelList + kLabelInfo * i;
    win32::PutLe32(&b[L + 12], l.dataLength);
    win32::PutLe32(&b[L + 20], static_cast<uint32_t>(offset));
    offset += l.dataLength;
  }
  for (size_t i = 0; i < sources; ++i) {
    const SourceData& s = order->sources[i];
    if (s.size == 0) continue;
    const size_t S = J + sourceList + kSourceInfo * i;
    win32::PutLe32(&b[S + 24], static_cast<uint32_t>(s.size >> 32));
    win32::PutLe32(&b[S + 28], static_cast<uint32_t>(s.size));
    win32::PutLe32(&b[S + 32], static_cast<uint32_t>(offset >> 32));
    win32::PutLe32(&b[S + 36], static_cast<uint32_t>(offset));
    // A linked source sends no contents, so the next source gets the same place.
    if (!links_[i]) offset += s.size;
  }
  return kOk;
}

}  // namespace qelnet_script
