#pragma once
// The record editor as the main window sees it: whether it is up, and closing
// it without saving, which auto-lock does before it locks. The editor's own
// work provides it; until then no editor is ever open.

namespace kv {

class RecordEditorControl {
public:
    virtual ~RecordEditorControl() = default;
    virtual bool isVisible() const = 0;
    // Ends the editor's modal loop and hides it; the edit is dropped.
    virtual void closeWithoutSaving() = 0;
};

} // namespace kv
