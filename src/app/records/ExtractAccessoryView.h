#pragma once
// The extract sheet's accessory: what happens to the saved copy. Either it
// is opened with an application picked from the popup (picking one selects
// that option), or it is shown in its folder.
#include "app/records/AttachmentSupport.h"

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QFileDialog;

namespace kv {

class ExtractAccessoryView : public QWidget {
    Q_OBJECT
public:
    explicit ExtractAccessoryView(QWidget* parent = nullptr);
    // Fills the popup with the entries of an Open With list; with none the open
    // option cannot be chosen.
    void initializeOpenWithPopupForType(const QList<OpenWithEntry>& entries);
    // The popup's action: the open option becomes the chosen one.
    void openWithApp();
    // The choice as it stands (the path is left empty).
    ExtractChoice choice() const;

    QComboBox* popup() const { return mOpenWithAppPopup; }
    QButtonGroup* options() const { return mOpenAttachmentOption; }

private:
    QComboBox* mOpenWithAppPopup;
    QButtonGroup* mOpenAttachmentOption;
    QList<OpenWithEntry> mEntries;
};

// The save dialog of the extract command with the accessory below its file
// list, in the folder with the name given; the caller runs it.
QFileDialog* makeExtractDialog(QWidget* parent, const QString& folder, const QString& name,
                               const QList<OpenWithEntry>& apps, ExtractAccessoryView** accessory);

} // namespace kv
