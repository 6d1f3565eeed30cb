#include "masteringviews/properties/property_install.h"

#include "masteringviews/properties/property_dialogs.h"
#include "masteringviews/properties_seam.h"

void InstallLayoutPropertyDialogs() {
  SetLayoutPropertiesHandler([](ELayoutPropertiesDialog dialog, const SLayoutPropertiesCall& call) -> INT_PTR {
    if (call.layout == nullptr || call.record == nullptr) return -1;
    SPropertyContext context;
    context.layout = call.layout;
    context.row = call.row;
    context.document = call.document;
    context.list = call.priorityList;
    context.disc = call.disc;
    context.writeCdText = call.writeCdText;
    context.floppyB = call.floppyB;
    context.prepareWrite = call.prepareWrite;
    switch (dialog) {
      case ELayoutPropertiesDialog::RowInfo: {
        CPropInfo box(context, call.parent);
        return box.DoModal();
      }
      case ELayoutPropertiesDialog::Disc: {
        CPropCD box(context, TRUE, call.parent);
        return box.DoModal();
      }
      case ELayoutPropertiesDialog::AudioTrack: {
        CGenAudioTrack box(context, call.parent);
        return box.DoModal();
      }
      case ELayoutPropertiesDialog::Boot: return ShowBootSettings(context, call.parent);
      default: return -1;
    }
  });
}
