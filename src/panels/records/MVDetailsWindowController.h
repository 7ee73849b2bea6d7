#pragma once
// The record editor: the one window in which a record is made, changed,
// duplicated or deleted. It runs modally on an item dictionary and answers
// with a new dictionary and an operation code; the caller stores it. The same
// controller carries the field-settings panel and the icon picker.
#include "panels/browser/WebLogin.h"
#include "panels/records/RecordEditorRules.h"

#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace Ui {
class DetailsWindowController;
class CustomSettingsPanel;
class IconSelectionPanel;
} // namespace Ui

namespace kv {

class MVDetailsView;
struct WebLoginServices;

class EventLogSink;
class KevrolinDataBaseWrapper;
class MVImageMatrix;

class MVDetailsWindowController : public QDialog {
    Q_OBJECT
public:
    // Operation codes in and out.
    static constexpr int kOperationNew = 0;
    static constexpr int kOperationDuplicate = 1;
    static constexpr int kOperationEdit = -1;
    static constexpr int kOperationDeleted = 0;
    static constexpr int kOperationSaved = -1;
    static constexpr int kOperationSavedAsCopy = 1;

    // What the editor asks of the world; empty entries take the standard ones.
    struct Services {
        EventLogSink* log = nullptr;
        // An alert: answers 1 for the default button, 0 the alternate, -1 the other.
        std::function<int(const QString& title, const QString& message, const QString& defaultButton,
                          const QString& alternateButton, const QString& otherButton)>
            alert;
        std::function<QString(QWidget* parent)> chooseAttachment;      // a file path or empty
        std::function<QStringList(QWidget* parent)> chooseIconImages;  // image paths
        std::function<std::optional<QString>(QWidget* parent)> generatePassword;
        std::function<bool(const QUrl&)> openUrl;
        // Web login through the browser extension's host, by the record's unique ID.
        std::function<WebLoginSend(const QString& recordReference, bool autoSubmit)> sendWebLogin;
        std::function<void(const QString& path)> revealFile; // shows a file in the file manager
        std::function<void()> quitApplication;               // the ordinary quit
        std::function<QString()> shortDateFormat;           // strftime style
        std::function<QDateTime()> clock;
        // Prints a card made for the editor's record, its print panel on the
        // editor window (none: the Print button is hidden).
        std::function<void(MVDetailsView& card, QWidget* parent)> printCard;
        std::function<bool()> printMasked; // masked fields print as "******"
        // Whether the main window masks its masked fields; the editor then
        // shows them masked too (none: masked).
        std::function<bool()> fieldsMasked;
    };
    // Stores the editor's answer before the window closes: 0, or the service's
    // code (the editor then reports it and stays open with the user's text).
    using StoreFunction = std::function<int(const QVariantMap& result, int operation)>;

    MVDetailsWindowController(KevrolinDataBaseWrapper& service, Services services, QWidget* parent = nullptr);
    ~MVDetailsWindowController() override;

    // Runs the editor on the item with the operation code (in and out); the
    // edited item, or nothing after Delete or Cancel.
    std::optional<QVariantMap> orderFrontDetailsWindowWithInfo(const QVariantMap& item, int* operation,
                                                               StoreFunction store = {});
    bool isVisible() const { return mIsVisible; }
    bool isPanelDisplayed() const { return mIsPanelDisplayed; }
    // Closes the editor as Cancel does (auto-lock). Answers a sentence that
    // names the record whose typed changes were dropped, to be told once the
    // user is back; empty when nothing typed was lost.
    QString closeWithoutSaving();
    void renewImageMatrix();

    // ---- Field settings (MVDetailsWindowController_CustomSettings.cpp) ----
    // Runs the panel (a sheet on `window`, or free when none); OK answers the
    // new settings, Cancel the dictionary given (nothing when none).
    std::optional<QVariantMap> runCustomSettingsPanelForWindow(QWidget* window,
                                                               const std::optional<QVariantMap>& info);
    void setResetInfo(const QVariantMap& info) { mResetInfo = info; }
    void setCustomizing(bool v) { mIsCustomizing = v; }
    bool isCustomizing() const { return mIsCustomizing; }
    void setShouldHideControls(bool v) { mShouldHideControls = v; }
    bool shouldHideControls() const { return mShouldHideControls; }
    void customSettingsOK();
    void customSettingsCancel();
    void customSettingsReset();
    QVariantMap typeDictionaryFromUI();
    QDialog* customSettingsPanel() const { return mCustomSettingsPanel; }
    QLineEdit* settingsLabelCell(int field) const;
    QCheckBox* settingsMaskSwitch(int field) const;
    QLineEdit* typeNameField() const;
    QToolButton* customIconButton() const;

    // ---- Icon picker ----
    // Runs the picker for an icon button; its image changes on OK.
    void displayIconSelectionPanel(QToolButton* sender);
    void addCustomIcons();
    void deleteCustomIcon();
    void iconSelectedAtRowAndColumn(int row, int column);
    QDialog* iconSelectionPanel() const { return mIconSelectionPanel; }
    MVImageMatrix* imageMatrix() const;
    QPushButton* deleteIconButton() const;

    // ---- Actions of the editor window ----
    void doOK();
    void doCancel();
    void deleteItem();
    void duplicateItem();
    // The record as the window holds it, printed as its detail card; the editor stays open.
    void printRecord();
    void changeTypeSelection(int index);
    void displayDatePickerWindow(int field);
    void setReminder();
    void attachdetachFile();
    void webLogin();
    void displayCustomSettingsPanel();
    void displayPasswordSelectionPanel();
    // The date picker's choice (the reminder's when it was opened for one).
    void disposeDatePicker(const QDate& date);

    // ---- Controls, for the window's callers and tests ----
    QLineEdit* valueCell(int field) const;
    QLabel* labelCell(int field) const;
    QLabel* maskCell(int field) const;
    QToolButton* dateButton(int field) const;
    // The toggle beside a masked field that shows its value in clear.
    QToolButton* revealButton(int field) const;
    QComboBox* typesPopup() const;
    QComboBox* categoriesPopup() const;
    QPlainTextEdit* notesView() const;
    QLineEdit* attachmentName() const;
    QToolButton* attachmentButton() const;
    QToolButton* iconButton() const;
    QPushButton* button(const char* objectName) const;
    QCalendarWidget* datePicker() const { return mDatePicker; }
    bool hasAttachment() const { return mHasAttachment; }
    // The icon number an icon button shows (-1 for none).
    static int iconNumberOf(const QToolButton* button);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    enum class Ending { None, Stopped, Aborted };
    void buildFieldRows();
    void initUIFromDictionary(const QVariantMap& item);
    void updateUIWithMaskInfo(const QVariantMap& info);
    void applyFieldRow(int field, const QVariantMap& info, bool replaceEmptyLabel);
    void showValue(int field, bool shown);
    void resetDetailSettingsUI();
    void initCategoryUIControl();
    void initTypesUIControl();
    QVariantMap itemDictionaryFromUIWithCustomInfo(const std::optional<QVariantMap>& customInfo) const;
    // What the user can change, to tell an edited record from the one opened.
    QVariantMap comparableForm() const;
    void setAttachmentButtonState(bool hasAttachment);
    void setIcon(QToolButton* button, int number) const;
    void showWebLoginButton(const QString& typeUID);
    WebLoginServices webLoginServices();
    QVariantMap typeDictionary(const QString& uid) const;
    void stopLoop(Ending ending);
    bool confirmAndStore();
    void truncateNotesWithAlert();
    bool hasUnsavedChanges() const;
    QString droppedChangesNotice() const;
    void reportStoredWithoutAttachment();
    int alert(const QString& message, const QString& defaultButton, const QString& alternate = QString(),
              const QString& other = QString(), const QString& title = QString()) const;
    void logEvent(const QString& event, const QString& description);
    QString shortDateFormat() const;
    QDateTime now() const;
    void buildSettingsPanel();
    void buildIconPanel();
    void initUIControlsWithInfo(const QVariantMap& info);
    void resetCustomSettingsUI();

    KevrolinDataBaseWrapper& mService;
    Services mServices;
    QVariantMap mOpenedForm;
    QString mOpenedTitle; // Field 1 as the record was opened
    std::unique_ptr<Ui::DetailsWindowController> mUi;
    std::unique_ptr<Ui::CustomSettingsPanel> mSettingsUi;
    std::unique_ptr<Ui::IconSelectionPanel> mIconUi;
    QDialog* mCustomSettingsPanel = nullptr;
    QDialog* mIconSelectionPanel = nullptr;
    QCalendarWidget* mDatePicker = nullptr;
    QLabel* mLabels[editor::kFieldCount] = {};
    QLineEdit* mValues[editor::kFieldCount] = {};
    QLabel* mMarks[editor::kFieldCount] = {};
    QToolButton* mDateButtons[editor::kFieldCount] = {};
    QToolButton* mRevealButtons[editor::kFieldCount] = {};
    QLineEdit* mSettingsLabels[editor::kFieldCount] = {};
    QCheckBox* mSettingsMasks[editor::kFieldCount] = {};

    int mEditedDateField = 0; // 1-10, or kReminderPicker
    std::optional<QVariantMap> mCustomDictionary;
    QVariantMap mResetInfo;
    QVariantMap mCurrentDetailDictionary;
    std::optional<QVariantMap> mCustomFieldsDictionary;
    bool mIsCustomizing = false;
    bool mShouldHideControls = false;
    bool mShouldDeleteItem = false;
    bool mShouldDuplicateItem = false;
    bool mStateForDuplicate = false;
    bool mIsPanelDisplayed = false;
    bool mIsVisible = false;
    int mPreviousTypeSelection = -1;
    bool mAttachmentModified = false;
    QString mAttachmentPath;
    bool mHasAttachment = false;
    QDateTime mReminderDate;
    std::optional<QVariantMap> mOpenedCustomFields;
    StoreFunction mStore;
    // The saved record's unique ID and address for a Web Login that saved it
    // and closed the editor; sent once the editor is down and its caller done.
    QString mWebLoginAfterClose;
    QString mWebLoginAddressAfterClose;
    int mOperationIn = 0;
    Ending mEnding = Ending::None;
    Ending mSettingsEnding = Ending::None;
    Ending mIconEnding = Ending::None;
    bool mClosingBySelf = false;
};

} // namespace kv
