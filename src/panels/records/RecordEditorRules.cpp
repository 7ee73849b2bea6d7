/*
 * Holds the record editor's rules as free functions that keep no state: what they answer depends
 * on their arguments and, for some texts, on the localization. Field labels and masks all come
 * from fieldRow(), so the comparison of label sets and the check before a type change judge a
 * field just as it is shown. The date functions turn a strftime-style format into a Qt one and use
 * the C locale for reading and writing. When editing ends, itemDictionaryFromForm() joins the form
 * with parts of the opened record into the dictionary to be stored.
 */
#include "panels/records/RecordEditorRules.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/DateText.h"

#include <QLocale>
#include <QTextBoundaryFinder>

namespace kv::editor {

QString defaultLabel(int field) {
    return QStringLiteral("%1 %2").arg(localized("Field")).arg(field);
}

bool labelNamesDate(const QString& label) {
    // Matches anywhere in the label, so "Birthdate" counts as well as "Date".
    return label.contains(QLatin1String("date"), Qt::CaseInsensitive);
}

FieldRow fieldRow(const QVariantMap& fieldInfo, int field) {
    const QVariantMap entry = fieldInfo.value(keys::fieldKey(field)).toMap();
    FieldRow row;
    row.masked = entry.value(keys::kMask).toInt() != 0;
    // The tenth row returns before the date test: its label contains "Date", yet it gets no date
    // button. Its mask is still read from the entry.
    if (field == kFieldCount) {
        row.label = localized("Date Mod");
        return row;
    }
    // Trimming comes first, so a name of blanks alone falls back to "Field N" too.
    const QString label = entry.value(keys::kFieldName).toString().trimmed();
    row.label = label.isEmpty() ? defaultLabel(field) : label;
    row.dateButton = labelNamesDate(label);
    return row;
}

bool notesTooLong(const QString& notes) {
    return notes.size() > kNotesLimit;
}

QString truncatedNotes(const QString& notes) {
    if (!notesTooLong(notes))
        return notes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, notes);
    // The limit counts UTF-16 units and may fall inside a character. If a surrogate pair fills
    // units 3999 and 4000, counted from 0, position 4000 is no boundary and the cut moves back to
    // 3999.
    finder.setPosition(kNotesLimit);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    // A position below 0 means no boundary was found; the cut is then 0 and the result empty.
    const qsizetype cut = finder.position() < 0 ? 0 : finder.position();
    return notes.left(cut);
}

QString displayedModificationDate(const QString& stored) {
    const auto moment = parseStandardDateText(stored);
    if (!moment)
        return QString();
    // The C locale keeps the month name English whatever the system language is, as in "March
    // 05,2024".
    return QLocale::c().toString(moment->date(), QStringLiteral("MMMM dd,yyyy"));
}

QString modificationStamp(const QDateTime& now) {
    return standardDateText(now);
}

QString qtDateFormat(const QString& strftimeFormat) {
    QString out;
    for (qsizetype i = 0; i < strftimeFormat.size(); ++i) {
        const QChar c = strftimeFormat.at(i);
        // A single "%" at the very end has no conversion letter after it and is copied as it
        // stands.
        if (c != QLatin1Char('%') || i + 1 >= strftimeFormat.size()) {
            // Letters outside a conversion are quoted so Qt takes them as they stand.
            if (c.isLetter())
                out += QLatin1Char('\'') + c + QLatin1Char('\'');
            else
                out += c;
            continue;
        }
        // Steps over the conversion letter as well, so the loop does not copy it as text.
        // "%m/%d/%y" becomes "MM/dd/yy"; a conversion not listed below adds nothing.
        const QChar k = strftimeFormat.at(++i);
        switch (k.unicode()) {
        case 'm': out += QLatin1String("MM"); break;
        case 'd': out += QLatin1String("dd"); break;
        case 'e': out += QLatin1String("d"); break;
        case 'y': out += QLatin1String("yy"); break;
        case 'Y': out += QLatin1String("yyyy"); break;
        case 'b': out += QLatin1String("MMM"); break;
        case 'B': out += QLatin1String("MMMM"); break;
        case '%': out += QLatin1Char('%'); break;
        default: break;
        }
    }
    return out;
}

std::optional<QDate> dateFromFieldText(const QString& text, const QString& shortFormat) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Without a "/" lastIndexOf() gives -1, so mid(0) takes the whole text.
    const QString last = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    bool isNumber = false;
    const int value = last.toInt(&isNumber);
    const bool shortYear = isNumber && value <= 99;
    const QString format = qtDateFormat(shortYear ? shortFormat : QStringLiteral("%m/%d/%Y"));
    QDate date = QLocale::c().toDate(trimmed, format);
    // Qt reads "yy" as a year of the 1900s. "03/05/24" comes out as 1924 and is moved to 2024,
    // while "03/05/75" stays 1975. "yyyy" also contains "yy", so it has to be ruled out
    // separately, or a full year such as 1930 would be moved.
    if (date.isValid() && format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy")) &&
        date.year() < 1950)
        date = date.addYears(100); // two-digit years read as 1950-2049
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString fieldTextFromDate(const QDate& date, const QString& shortFormat) {
    return QLocale::c().toString(date, qtDateFormat(shortFormat));
}

std::optional<QUrl> webLoginAddress(const QString& field4) {
    QString address = field4.trimmed();
    if (address.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        address.prepend(QLatin1String("http://"));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

bool sameFieldLabels(const QVariantMap& a, const QVariantMap& b) {
    // Compared as shown: an empty label is "Field N", as the panel answers it.
    for (int n = 1; n <= kFieldCount; ++n) {
        const FieldRow x = fieldRow(a, n);
        const FieldRow y = fieldRow(b, n);
        if (x.label != y.label || x.masked != y.masked)
            return false;
    }
    return true;
}

// Builds a new dictionary and does not start from a copy of the opened record. Whatever should
// outlast an edit has to be inserted here, and anything else the record held is absent from the
// result.
QVariantMap itemDictionaryFromForm(const EditorForm& form, const QVariantMap& opened,
                                   const std::optional<QVariantMap>& openedCustomFields,
                                   const QDateTime& now) {
    QVariantMap item;
    item.insert(QString(keys::kCategoryUID), form.categoryUID);
    item.insert(QString(keys::kCategory), form.categoryName);
    item.insert(QString(keys::kTypeUID), form.typeUID);
    item.insert(QString(keys::kType), form.typeName);
    for (int n = 1; n <= 9; ++n)
        item.insert(keys::fieldKey(n), form.fields[n - 1]);
    item.insert(QString(keys::kField10), modificationStamp(now));
    item.insert(QString(keys::kNoteColumn), truncatedNotes(form.notes));
    // Without an icon in the form the key is left out, not stored as 0.
    if (form.iconID)
        item.insert(QString(keys::kIconID), *form.iconID);
    // The panel's last answer wins over the labels the record was opened with. When customizing is
    // off neither is written, and the item carries no labels of its own.
    if (form.customizing) {
        if (form.customDictionary)
            item.insert(QString(keys::kCustomFields), *form.customDictionary);
        else if (openedCustomFields)
            item.insert(QString(keys::kCustomFields), *openedCustomFields);
    }
    const QVariantMap stored = opened.value(keys::kAttachment).toMap();
    // Copies each of the two values only if the opened record had it, so a missing key stays
    // missing and is not stored as an empty value.
    auto keepKeys = [&stored](QVariantMap& attachment) {
        if (stored.contains(keys::kPasskey))
            attachment.insert(QString(keys::kPasskey), stored.value(keys::kPasskey));
        if (stored.contains(keys::kAttachmentFileSize))
            attachment.insert(QString(keys::kAttachmentFileSize), stored.value(keys::kAttachmentFileSize));
    };
    QVariantMap attachment;
    if (form.attachmentModified) {
        if (!form.attachmentPath.isEmpty())
            attachment.insert(QString(keys::kAttachmentPath), form.attachmentPath);
        // The name is inserted even when empty. After a removal the attachment map is therefore
        // not empty and still reaches the item, with an empty name and no path.
        attachment.insert(QString(keys::kAttachmentName), form.attachmentName);
        keepKeys(attachment);
    } else if (!form.attachmentName.isEmpty()) {
        attachment.insert(QString(keys::kAttachmentName), form.attachmentName);
        // A duplicate names the opened record's unique ID here, as its attachment belongs to that
        // record.
        if (form.duplicateState)
            attachment.insert(QString(keys::kDuplicateAttachment), opened.value(keys::kRecordUniqueID));
        keepKeys(attachment);
    }
    if (!attachment.isEmpty())
        item.insert(QString(keys::kAttachment), attachment);
    return item;
}

// With the focus in field 3, which is not masked, and fields 5 and 7 masked, the answer is 5. A
// focus of 0 fails the first range test, so masked[-1] is not read.
int generatorTargetField(int focusedField, const bool (&masked)[9]) {
    if (focusedField >= 1 && focusedField <= 9 && masked[focusedField - 1])
        return focusedField;
    for (int field = 1; field <= 9; ++field)
        if (masked[field - 1])
            return field;
    return 1;
}

} // namespace kv::editor

namespace kv {

QStringList fieldsUnmaskedByMove(const QVariantMap& item, const QVariantMap& presentFields,
                                 const QVariantMap& newType) {
    QStringList labels;
    // Stops before the tenth field, which holds the modification stamp and not a value the user
    // typed.
    for (int field = 1; field < editor::kFieldCount; ++field) {
        if (item.value(keys::fieldKey(field)).toString().isEmpty())
            continue;
        if (editor::fieldRow(presentFields, field).masked && !editor::fieldRow(newType, field).masked)
            labels.append(editor::fieldRow(newType, field).label);
    }
    return labels;
}

QString unmaskQuestion(const QString& typeName, const QStringList& labels) {
    return localized("Under \"%1\" a value that is masked now would show in clear, as \"%2\".\n\n"
                     "Do you want to move the record anyway?")
        .arg(typeName, labels.join(QStringLiteral("\", \"")));
}

} // namespace kv
