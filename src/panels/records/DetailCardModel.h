#pragma once
// What the detail card shows of one record, worked out without a window: the
// twelve row slots of its field table (category, up to nine fields packed
// without gaps, attachment, notes), which values are links, which are shown
// masked, what a click copies, and the title.
#include <QList>
#include <QString>
#include <QVariantMap>

namespace kv {

struct DetailRow {
    QString label;    // "Category:", "User Name:", ...; empty for the notes
    QString value;    // as shown ("******" for a masked field)
    QString copyText; // what a click puts on the clipboard (the real value); empty: nothing
    QString fieldKey; // "Field 2".."Field 10" for field rows
    bool link = false;
    bool secret = false; // the field is masked by its type: copied with the secret hint
    bool isEmpty() const { return value.isEmpty(); }
};

class DetailCardModel {
public:
    static constexpr int kRowCount = 12;
    static constexpr int kCategoryRow = 0;
    static constexpr int kAttachmentRow = 10;
    static constexpr int kNotesRow = 11;

    // Fills the slots from the item. fieldProperties: the record's "CustomFields",
    // else its type's; categoryName: the name of its "CategoryUID" (used only when
    // the item has one).
    void fill(const QVariantMap& item, const QVariantMap& fieldProperties, const QString& categoryName,
              bool shouldMask);
    void clear();

    const DetailRow& row(int index) const { return mRows[index]; }
    // The title ("Field 1"), "******" when masked; empty when the record has none.
    QString title() const { return mTitle; }
    // The real title, what a release on the card copies.
    QString titleCopyText() const { return mTitleCopy; }
    bool titleIsLink() const { return mTitleLink; }
    bool titleSecret() const { return mTitleSecret; }
    // The rows 0..10 that have a value, in order.
    QList<int> filledRows() const;

    // "www.", "http://" or "https://" at the start.
    static bool isHyperLink(const QString& text);
    // ... or the row's label is the localized "URL:".
    static bool isHyperLink(const QString& text, const QString& label);
    // The address a link opens: "http://" in front unless it names its scheme.
    static QString urlForLink(const QString& text);
    // "Field 10" in the standard date form shown as "March 05, 2011"; empty when unreadable.
    static QString displayDate(const QString& stored);
    // The label of a field: its name trimmed, else the key, with ":" behind.
    static QString fieldLabel(const QVariantMap& fieldProperties, const QString& key);
    // Whether the field is masked in the properties (or named like a password).
    static bool isSecretField(const QVariantMap& fieldProperties, const QString& key);

private:
    DetailRow mRows[kRowCount];
    QString mTitle;
    QString mTitleCopy;
    bool mTitleLink = false;
    bool mTitleSecret = false;
};

} // namespace kv
