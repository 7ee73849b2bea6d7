/*
 * Turns a record's property map into a title and a fixed set of rows. fill starts from an empty
 * model and sets the title, the category, the packed fields, the attachment and the notes, using
 * the static helpers for labels, links, dates and secrecy. Shown text and copy text are kept
 * apart, so a masked value can still be copied in full.
 */
#include "panels/records/DetailCardModel.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/DateText.h"

#include <QLocale>

namespace kv {

namespace {
// The same length for every value, so the mask does not show how long the real one is.
const QString kMasked = QStringLiteral("******");
} // namespace

bool DetailCardModel::isHyperLink(const QString& text) {
    return text.startsWith(QLatin1String("www.")) || text.startsWith(QLatin1String("http://")) ||
           text.startsWith(QLatin1String("https://"));
}

bool DetailCardModel::isHyperLink(const QString& text, const QString& label) {
    return label == localized("URL:") || isHyperLink(text);
}

QString DetailCardModel::urlForLink(const QString& text) {
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
        return text;
    return QStringLiteral("http://") + text;
}

QString DetailCardModel::displayDate(const QString& stored) {
    const auto moment = parseStandardDateText(stored);
    // The C locale gives English month names whatever the user's language.
    if (!moment)
        return QString();
    // The date as written, in the zone it was written in.
    return QLocale::c().toString(moment->date(), QStringLiteral("MMMM dd, yyyy"));
}

// A key without properties yields an empty name, so "Field 3" is labelled "Field 3:".
QString DetailCardModel::fieldLabel(const QVariantMap& fieldProperties, const QString& key) {
    const QString name = fieldProperties.value(key).toMap().value(keys::kFieldName).toString().trimmed();
    return (name.isEmpty() ? key : name) + QLatin1Char(':');
}

// Wider than the test for masking: an unmasked field named "Wifi Password" is shown in clear but
// still counts as secret.
bool DetailCardModel::isSecretField(const QVariantMap& fieldProperties, const QString& key) {
    const QVariantMap field = fieldProperties.value(key).toMap();
    return field.value(keys::kMask).toInt() != 0 ||
           field.value(keys::kFieldName).toString().contains(QLatin1String("password"), Qt::CaseInsensitive);
}

void DetailCardModel::clear() {
    for (DetailRow& r : mRows)
        r = DetailRow{};
    mTitle.clear();
    mTitleCopy.clear();
    mTitleLink = false;
    mTitleSecret = false;
}

void DetailCardModel::fill(const QVariantMap& item, const QVariantMap& fieldProperties,
                           const QString& categoryName, bool shouldMask) {
    // Rows this item does not fill would otherwise keep the previous record's values.
    clear();
    mTitleCopy = item.value(keys::kField1).toString();
    mTitleSecret = isSecretField(fieldProperties, keys::kField1);
    const bool titleMasked =
        shouldMask && fieldProperties.value(keys::kField1).toMap().value(keys::kMask).toInt() != 0;
    mTitle = mTitleCopy.isEmpty() ? QString() : titleMasked ? kMasked : mTitleCopy;
    // A masked title is not offered as a link, though its copy text stays real.
    mTitleLink = !titleMasked && isHyperLink(mTitleCopy);

    if (item.contains(keys::kCategoryUID)) {
        DetailRow& r = mRows[kCategoryRow];
        r.label = localized("Category") + QLatin1Char(':');
        r.value = r.copyText = categoryName;
    }
    // Nine fields fill slots 1 to 9 at most, so the attachment's slot 10 stays free. With only
    // Field 2 and Field 5 set, they take rows 1 and 2.
    int next = 1;
    for (int f = 2; f <= 10; ++f) {
        const QString key = keys::fieldKey(f);
        const QString value = item.value(key).toString();
        if (value.isEmpty())
            continue;
        DetailRow& r = mRows[next++];
        r.fieldKey = key;
        r.label = fieldLabel(fieldProperties, key);
        r.secret = isSecretField(fieldProperties, key);
        // Tested before the date case, so a masked Field 10 copies its stored text, not the
        // formatted date.
        if (shouldMask && fieldProperties.value(key).toMap().value(keys::kMask).toInt() != 0) {
            r.value = kMasked;
            r.copyText = value;
        } else if (f == 10) {
            // An unreadable date shows nothing and copies nothing.
            r.value = r.copyText = displayDate(value);
        } else {
            r.value = r.copyText = value;
            r.link = isHyperLink(value, r.label);
        }
        // Only an unreadable date gets here empty; its label and key are wiped and the next field
        // reuses the slot.
        if (r.value.isEmpty())
            r = DetailRow{}, --next;
    }
    const QVariantMap attachment = item.value(keys::kAttachment).toMap();
    const QString name = attachment.value(keys::kAttachmentName).toString();
    if (!name.isEmpty()) {
        // The copy text stays empty, so a click copies nothing.
        DetailRow& r = mRows[kAttachmentRow];
        r.label = localized("Attachment") + QLatin1Char(':');
        r.value = QStringLiteral("%1 (%2)").arg(name, attachment.value(keys::kAttachmentFileSize).toString());
    }
    const QString notes = item.value(keys::kNoteColumn).toString();
    if (!notes.isEmpty()) {
        DetailRow& r = mRows[kNotesRow];
        r.value = notes;
        r.copyText = notes; // a click on the notes label copies them
    }
}

// Stops before the notes, which have their own slot. A record with a category, two fields and an
// attachment gives 0, 1, 2, 10.
QList<int> DetailCardModel::filledRows() const {
    QList<int> rows;
    for (int i = 0; i <= kAttachmentRow; ++i)
        if (!mRows[i].isEmpty())
            rows.append(i);
    return rows;
}

} // namespace kv
