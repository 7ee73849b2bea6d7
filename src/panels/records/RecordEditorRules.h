#pragma once
// The record editor's and the field-settings panel's decisions that need no
// window: labels and marks from a type or a record's own labels, the date
// buttons, the notes limit, the result dictionary, the dates a picker starts
// on, the address the web-login button may open, and when a record's own
// labels are only its type's.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace kv::editor {

inline constexpr int kFieldCount = 10;
inline constexpr int kNotesLimit = 4000;
inline constexpr int kStandardIconCount = 63;
inline constexpr int kStandardIconsEnd = 256; // numbers below are built-in icons
inline constexpr int kFallbackIcon = 24;

// What one field row shows.
struct FieldRow {
    QString label; // as shown: the name, or "Field N" for an empty one
    bool masked = false;
    bool dateButton = false;
};

// "Field N" with the localized "Field".
QString defaultLabel(int field);
// A label that names a date (any letter case) gets a date button.
bool labelNamesDate(const QString& label);
// Row `field` (1-10) from a type dictionary or a "CustomFields" value; the
// tenth row's label is always the localized "Date Mod".
FieldRow fieldRow(const QVariantMap& fieldInfo, int field);

// Notes the editor may store: at most kNotesLimit UTF-16 units, never ending
// inside a character (a surrogate pair or a letter with its marks).
QString truncatedNotes(const QString& notes);
bool notesTooLong(const QString& notes);

// The stored modification date ("yyyy-MM-dd HH:mm:ss +HHMM") in the editor's
// long form ("MMMM dd,yyyy"); empty for a text that is not such a date.
QString displayedModificationDate(const QString& stored);
// Now in the stored form.
QString modificationStamp(const QDateTime& now);

// The date a picker starts on for a field's text: the part after the last "/"
// a number up to 99 reads it with the short format, otherwise "%m/%d/%Y";
// nothing for an empty or unreadable text (the picker then opens on today).
std::optional<QDate> dateFromFieldText(const QString& text, const QString& shortFormat);
// A picked date as the short format writes it.
QString fieldTextFromDate(const QDate& date, const QString& shortFormat);
// The short format of the preferences ("%m/%d/%y" style) as a Qt format.
QString qtDateFormat(const QString& strftimeFormat);
inline constexpr char kDefaultShortDateFormat[] = "%m/%d/%y";

// The address the web-login button opens: Field 4 trimmed, "www." given
// "http://"; only http and https addresses, nothing otherwise.
std::optional<QUrl> webLoginAddress(const QString& field4);

// The ten "Field" entries of two field-settings dictionaries compared by
// label as shown (empty is "Field N") and mask (a missing mask is 0).
bool sameFieldLabels(const QVariantMap& a, const QVariantMap& b);

// The field (1-9) the generator's pick goes into: the focused field when it is
// masked, else the first masked field, else Field 1. A pick must never land
// in a field that shows in clear while a masked one is there for it.
// `focusedField` is 0 when no field has the focus; `masked[i]` is field i + 1.
int generatorTargetField(int focusedField, const bool (&masked)[9]);

// What the editor's controls hold when its result is built.
struct EditorForm {
    QString categoryUID, categoryName, typeUID, typeName;
    QString fields[9]; // Field 1 to Field 9
    QString notes;
    std::optional<int> iconID;
    bool customizing = false;
    std::optional<QVariantMap> customDictionary; // the panel's last answer
    // Attachment state.
    bool attachmentModified = false;
    QString attachmentPath; // a newly chosen file, empty after a removal
    QString attachmentName; // the name field
    bool duplicateState = false;
};

// The item dictionary built from the form (`opened`: the record the editor
// was opened with; `openedCustomFields`: its "CustomFields" or none).
QVariantMap itemDictionaryFromForm(const EditorForm& form, const QVariantMap& opened,
                                   const std::optional<QVariantMap>& openedCustomFields,
                                   const QDateTime& now);

} // namespace kv::editor

namespace kv {

// The labels, under the new type, of the fields that hold a value masked
// under the record's present labels (its own, else its type's) and that the
// new type would show in clear. Every change of a record's type asks through
// it: the main window's move and drag, and the editor's Type popup.
QStringList fieldsUnmaskedByMove(const QVariantMap& item, const QVariantMap& presentFields,
                                 const QVariantMap& newType);
// The question before such a move; Yes moves.
QString unmaskQuestion(const QString& typeName, const QStringList& labels);

} // namespace kv
