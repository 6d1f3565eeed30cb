/*
 * Routes each Properties request of the layout pane to its dialog. The installed handler copies
 * the call into a context on its own stack, which is enough for the modal dialogs because they
 * finish before it returns. The attribute editor is modeless, so it gets the layout and row
 * directly and lives on in a static pointer.
 */
#include "masteringviews/properties/property_install.h"

#include "masteringviews/properties/property_dialogs.h"
#include "masteringviews/properties_seam.h"

#include <memory>

void InstallLayoutPropertyDialogs() {
  SetLayoutPropertiesHandler([](ELayoutPropertiesDialog dialog, const SLayoutPropertiesCall& call) -> INT_PTR {
    // Without a layout or a record the answer is -1, the same as for an unknown dialog or a failed
    // editor window.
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
      case ELayoutPropertiesDialog::Attributes: {
        // One editor at a time, modeless over the cell; a new one replaces it.
        static std::unique_ptr<CAttEdit> editor;
        // The old window goes first, while its object still exists.
        if (editor && editor->m_hWnd != nullptr) editor->DestroyWindow();
        editor = std::make_unique<CAttEdit>(*call.layout, call.row, call.parent);
        if (!editor->Create(CAttEdit::kTemplate, call.parent)) return -1;
        // The editor keeps its template size; only its corner moves to the cell.
        RECT r{};
        editor->GetWindowRect(&r);
        editor->MoveWindow(call.cell.left, call.cell.top, r.right - r.left, r.bottom - r.top);
        editor->ShowWindow(SW_SHOW);
        return 1;
      }
      default: return -1;
    }
  });
}
