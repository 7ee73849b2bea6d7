#pragma once
// Dragging one record onto a type inside the main window. The drag carries
// the record's list index in our own MIME data object; data arriving from
// another process is a different object and is refused.
#include "panels/records/RecordEditorRules.h"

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

// Why a move was not stored.
QString moveRefusedMessage(const QString& accessMessage, int code, const QString& recordFile = QString());

// Retypes and stores the record at the list index, after the source's
// confirmation; false when there is no such record or type, the move was
// declined, or the store failed (the source says why).
bool moveRecordToType(DisplayModeSource& source, const QVariantMap& item, int listIndex, const QVariantMap& type);

} // namespace kv
