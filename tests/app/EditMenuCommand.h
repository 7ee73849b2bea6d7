#pragma once
// The Edit menu's items carry tags, not names: runs the item of a tag the way
// the user's click does (validated as the menu's opening does, then triggered).
#include "app/MVController.h"
#include "app/clipboard/ClipboardController.h"
#include "support/MenuCommand.h"

#include <QAction>

#include <gtest/gtest.h>

namespace kvtest {

enum EditMenuTag {
    kEditCut = 200,
    kEditCopy = 201,
    kEditPaste = 202,
    kEditCopyCategory = 206,
    kEditCopyField1 = 207, // ... Field 10 (a date) is 216
    kEditCopyNotes = 217,
    kEditClearClipboard = 219,
};

// Fails the test (and does nothing) when the item is missing or not offered.
inline bool triggerEditMenuItem(kv::MVController& controller, int tag) {
    QAction* action = controller.clipboard().editMenuAction(tag);
    if (!kv::test::menuItemOffered(action)) {
        ADD_FAILURE() << "Edit menu item " << tag << " is not offered";
        return false;
    }
    action->trigger();
    return true;
}

} // namespace kvtest
