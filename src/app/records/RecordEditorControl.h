#pragma once
// The record editor as the main window sees it: whether it is up, closing
// it without saving, which auto-lock does before it locks, and running it on
// a record. The editor's own work provides it; until then no editor is ever open.
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kv {

class RecordEditorControl {
public:
    virtual ~RecordEditorControl() = default;
    virtual bool isVisible() const = 0;
    // Ends the editor's modal loop and hides it; the edit is dropped. Answers
    // what the user should hear of that (empty when nothing typed was lost).
    virtual QString closeWithoutSaving() = 0;
    // Runs the editor modally on the item. operation in: 0 new, 1 duplicate,
    // -1 edit; out: -1 saved, 1 saved as a new record, 0 Delete. Cancel: nothing
    // is returned and the operation stays as it was.
    virtual std::optional<QVariantMap> orderFrontDetailsWindowWithInfo(const QVariantMap& item, int& operation) {
        (void)item;
        (void)operation;
        return std::nullopt;
    }
};

} // namespace kv
