/*
 * Sorts a layout row into a dialog kind by its record's tags and data, and forwards dialog calls
 * to one process-wide handler that can be swapped at run time.
 */
#include "masteringviews/properties_seam.h"

#include <utility>

#include "layout/layout_records.h"

namespace {
LayoutPropertiesHandler& Handler() {
  // Built on first use, so a handler installed from another file's static initialiser finds it
  // already constructed.
  static LayoutPropertiesHandler handler;
  return handler;
}
}  // namespace

ELayoutPropertiesDialog ChooseLayoutPropertiesDialog(const FSItemInfo* record) {
  if (record == nullptr) return ELayoutPropertiesDialog::None;
  // Tags are tested before Data, so a root record that carries data still gets Disc, not RowInfo.
  if (record->IsTag(FSNodeTag::kWriter) || record->IsTag(FSNodeTag::kCluster)) return ELayoutPropertiesDialog::Explorer;
  if (record->IsTag(FSNodeTag::kRoot)) return ELayoutPropertiesDialog::Disc;
  if (record->Data != nullptr || record->IsTag(FSNodeTag::kSession) || record->IsTag(FSNodeTag::kTrackData))
    return ELayoutPropertiesDialog::RowInfo;
  return ELayoutPropertiesDialog::AudioTrack;
}

LayoutPropertiesHandler SetLayoutPropertiesHandler(LayoutPropertiesHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

INT_PTR OpenLayoutProperties(ELayoutPropertiesDialog dialog, const SLayoutPropertiesCall& call) {
  if (call.record == nullptr || !Handler()) return -1;
  switch (dialog) {
    case ELayoutPropertiesDialog::RowInfo:
    case ELayoutPropertiesDialog::Disc:
    case ELayoutPropertiesDialog::AudioTrack:
    case ELayoutPropertiesDialog::Boot:
    case ELayoutPropertiesDialog::Attributes: return Handler()(dialog, call);
    default: return -1;
  }
}
