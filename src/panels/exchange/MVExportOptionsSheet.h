#pragma once
// The export sheet: which records go out (all, the current view, the
// selected ones) and whether their attachments go with them. It stands in
// for the save panel's accessory view and comes before the file dialog.
#include <QDialog>

#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;

namespace Ui {
class ExportOptionsSheet;
}

namespace kv {

// What the attachments box shows for an export kind and scope.
struct ExportAttachmentsBox {
    bool visible = false;
    bool enabled = false;
    bool ticked = false;
    bool operator==(const ExportAttachmentsBox&) const = default;
};

class MVExportOptionsSheet : public QDialog {
    Q_OBJECT
public:
    // Scope rows.
    static constexpr int kRowAll = 0;
    static constexpr int kRowView = 1;
    static constexpr int kRowSelected = 2;
    // Export kinds by their menu tags.
    static constexpr int kTagKVX = 1070;
    static constexpr int kTagKVX2 = 1071;
    static constexpr int kTagCSV = 1072;

    // The box: kVX shows it, enabled and ticked when a record of the scope has
    // an attachment; the version-2 layout hides it; CSV shows it disabled.
    static ExportAttachmentsBox attachmentsBox(int tag, bool anyAttachment);

    // anyAttachment answers for a scope row whether one of its records has an attachment.
    MVExportOptionsSheet(int tag, std::function<bool(int row)> anyAttachment, QWidget* parent = nullptr);
    ~MVExportOptionsSheet() override;

    int selectedRow() const;
    void selectRow(int row);
    // Offers a scope row or not; the choice moves off a row that is taken away.
    void setRowAvailable(int row, bool available);
    bool attachmentsTicked() const;
    QCheckBox* attachmentsBox() const;
    QAbstractButton* okButton() const;
    QAbstractButton* cancelButton() const;

private:
    void exportSelectionChange();
    std::unique_ptr<Ui::ExportOptionsSheet> mUi;
    QButtonGroup* mScope = nullptr;
    int mTag;
    std::function<bool(int row)> mAnyAttachment;
};

} // namespace kv
