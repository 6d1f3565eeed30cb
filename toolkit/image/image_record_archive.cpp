// Installs into the disc model how a medium archives its image settings
// record: the disc model (core) knows the record's class only by name, and
// this layer, which defines it, supplies the two functions that need it.
#include "core/medium.h"
#include "image/image_data.h"

namespace {

void WriteRecord(CArchive& ar, CCdpImageData* record) { ar.WriteObject(record); }

// Only the image settings class (or one derived from it) is accepted; the
// archive refuses any other class.
std::shared_ptr<CCdpImageData> ReadRecord(CArchive& ar) {
  return std::static_pointer_cast<CCdpImageData>(ar.ReadSharedObject(RUNTIME_CLASS(CCdpImageData)));
}

[[maybe_unused]] const bool kInstalled = (CdxSetImageRecordArchive({WriteRecord, ReadRecord}), true);

}  // namespace
