#pragma once
// Dragging one record onto a type inside the main window. The drag carries
// the record's list index in our own MIME data object; data arriving from
// another process is a different object and is refused.
#include <QMimeData>
#include <QStringList>
#include <QVariantMap>

namespace kv {

class DisplayModeSource;

inline constexpr char kRecordMimeType[] = "application/x-kevrolin-record";

class RecordMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit RecordMimeData(int listIndex);
    int listIndex() const { return mListIndex; }
    // The list index of a drag started in this process; -1 for anything else.
    static int listIndexOf(const QMimeData* data);

private:
    int mListIndex;
};

// The record as it is after a drop on the type: the type's UID, icon and name,
// and no field labels of its own, so that it shows the type's field names.
QVariantMap retypedRecord(QVariantMap item, const QVariantMap& type);

// The labels, under the new type, of the fields that hold a value masked
// under the record's present labels (its own, else its type's) and that the
// new type would show in clear.
QStringList fieldsUnmaskedByMove(const QVariantMap& item, const QVariantMap& presentFields,
                                 const QVariantMap& newType);
// The question before such a move; Yes moves.
QString unmaskQuestion(const QString& typeName, const QStringList& labels);
// Why a move was not stored.
QString moveRefusedMessage(const QString& accessMessage, int code, const QString& recordFile = QString());

// Retypes and stores the record at the list index, after the source's
// confirmation; false when there is no such record or type, the move was
// declined, or the store failed (the source says why).
bool moveRecordToType(DisplayModeSource& source, const QVariantMap& item, int listIndex, const QVariantMap& type);

} // namespace kv
