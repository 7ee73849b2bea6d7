/*
 * Moves a record to another type by drag and drop. The drag carries only a list index; on a drop,
 * moveRecordToType() asks the source to confirm, rewrites the type fields on a copy and has the
 * source store it at that index.
 */
#include "app/records/RecordDrag.h"

#include "app/views/DisplayModeSource.h"
#include "panels/records/RecordEditorRules.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/SaveErrorText.h"

namespace kv {

RecordMimeData::RecordMimeData(int listIndex) : mListIndex(listIndex) {
    setData(QString::fromLatin1(kRecordMimeType), QByteArray::number(listIndex));
}

int RecordMimeData::listIndexOf(const QMimeData* data) {
    // A drag from another process never arrives as our own object.
    const auto* record = qobject_cast<const RecordMimeData*>(data);
    // Index 0 is a real record, so refusal is -1, which moveRecordToType() rejects.
    return record && record->hasFormat(QString::fromLatin1(kRecordMimeType)) ? record->listIndex() : -1;
}

QVariantMap retypedRecord(QVariantMap item, const QVariantMap& type) {
    item.insert(keys::kTypeUID, type.value(keys::kUID));
    item.insert(keys::kIconID, type.value(keys::kIconID));
    item.insert(keys::kType, type.value(keys::kName));
    item.remove(keys::kCustomFields);
    return item;
}

QString moveRefusedMessage(const QString& accessMessage, int code, const QString& recordFile) {
    if (!accessMessage.isEmpty())
        return localized("The record could not be moved.") + QStringLiteral("\n\n") + accessMessage;
    return saveFailureMessage(localized("The record"), code, recordFile);
}

bool moveRecordToType(DisplayModeSource& source, const QVariantMap& item, int listIndex,
                      const QVariantMap& type) {
    // These checks come before the question, so the user is not asked about a move that cannot
    // happen.
    if (listIndex < 0 || item.isEmpty() || type.value(keys::kUID).toString().isEmpty())
        return false;
    if (!source.confirmMove(item, type))
        return false;
    QVariantMap retyped = retypedRecord(item, type);
    // Zero means stored; any other code goes to the source, which reports it.
    const int code = source.replaceItem(retyped, listIndex);
    if (code != 0)
        source.moveRefused(code);
    return code == 0;
}

} // namespace kv
