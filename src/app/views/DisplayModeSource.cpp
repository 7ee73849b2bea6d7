/*
 * Answers the column and tree views' questions by passing them to the database service and turning
 * the results into Qt types. It also words the dialogs around moving a record to another type:
 * confirmMove asks beforehand, moveRefusal says whether a move is possible at all, and moveRefused
 * reports a failure. The free functions at the end supply icons with fallbacks and look up a
 * record by its list index.
 */
#include "app/views/DisplayModeSource.h"

#include "app/MVRunAlertPanel.h"
#include "app/records/RecordDrag.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVIndexSet.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kv {

QVariantList ServiceDisplayModeSource::allTypesForCategory(const QString& categoryUID,
                                                           const QString& searchString) const {
    return mService.allTypesForCategory(categoryUID, searchString);
}

// Whatever the service methods are called, callers pass the result on to itemsInUIDs as the unique
// IDs of records.
QStringList ServiceDisplayModeSource::smartListUIDs(int row) {
    switch (row) {
    case 0:
        return mService.mostViewedRecordsUIDs();
    case 1:
        return mService.recentlyModifiedTypes();
    default:
        return mService.recentlyViewedTypes();
    }
}

QList<int> ServiceDisplayModeSource::itemsInUIDs(const QString& categoryUID, const QString& searchString,
                                                 const QStringList& uniqueIDs) const {
    MVIndexSet set;
    mService.itemsOfCategoryInUIDs(categoryUID, searchString, uniqueIDs, set);
    QList<int> out;
    out.reserve(set.count());
    for (std::uint32_t i : set.indeces())
        out.append(static_cast<int>(i));
    return out;
}

int ServiceDisplayModeSource::replaceItem(QVariantMap& item, int listIndex) {
    return mService.replaceItem(item, listIndex);
}

bool ServiceDisplayModeSource::confirmMove(const QVariantMap& item, const QVariantMap& type) {
    const QString typeUID = type.value(keys::kUID).toString();
    if (typeUID == item.value(keys::kTypeUID).toString())
        return true;
    // An item that carries custom fields is judged by those, even if the map is empty; otherwise
    // the properties of its present type tell how its fields are shown now.
    const QVariantMap present = item.contains(keys::kCustomFields)
                                    ? item.value(keys::kCustomFields).toMap()
                                    : mService.typeProperties(item.value(keys::kTypeUID).toString());
    const QStringList labels = fieldsUnmaskedByMove(item, present, mService.typeProperties(typeUID));
    if (labels.isEmpty())
        return true;
    // Only a result of 0 lets the move go on.
    return MVRunAlertPanel(localized("Kevrolin"), unmaskQuestion(mService.typeNameWithUID(typeUID), labels),
                           localized("No"), localized("Yes")) == 0;
}

void ServiceDisplayModeSource::moveRefused(int code) {
    MVRunAlertPanel(localized("Kevrolin"),
                    moveRefusedMessage(mService.recordFileAccessMessage(), code, mService.databasePath()),
                    localized("OK"));
}

QString ServiceDisplayModeSource::moveRefusal() const {
    if (!mService.isReadOnly())
        return {};
    const QString why = mService.recordFileAccessMessage();
    // The first sentence is there even when the service gives no reason, so callers that test for
    // an empty string still see the refusal.
    return localized("The record could not be moved.") +
           (why.isEmpty() ? QString() : QStringLiteral("\n\n") + why);
}

QIcon ServiceDisplayModeSource::smallIcon(int iconID) {
    const KVIcon icon = mService.getSmallImageFromIconIndex(iconID);
    return icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon.image));
}

QIcon folderIcon() {
    // Drawn on the first call and shared afterwards. A pixmap needs the GUI application to exist,
    // so this must not run during static initialization.
    static const QIcon icon = [] {
        QPixmap pixmap(24, 24);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x4a, 0x78, 0xb0), 1));
        QPainterPath tab;
        // The half-pixel origin puts the 1-wide outline exactly on pixels. The tab reaches down to
        // 9.5 and the body starts at 7.5, so the tab is drawn first and the body covers its lower
        // edge.
        tab.addRoundedRect(QRectF(2.5, 4.5, 9, 5), 1.5, 1.5);
        p.setBrush(QColor(0x7f, 0xa9, 0xdc));
        p.drawPath(tab);
        p.setBrush(QColor(0x9c, 0xc2, 0xee));
        p.drawRoundedRect(QRectF(2.5, 7.5, 19, 13), 2, 2);
        return QIcon(pixmap);
    }();
    return icon;
}

QIcon recordIcon(DisplayModeSource& source, const RecordListService& lists, const QVariantMap& item) {
    QIcon icon = source.smallIcon(item.value(keys::kIconID).toInt());
    if (icon.isNull())
        icon = source.smallIcon(
            lists.typeProperties(item.value(keys::kTypeUID).toString()).value(keys::kIconID).toInt());
    return icon.isNull() ? folderIcon() : icon;
}

// The output index is written only when an item is found, so on failure the caller's value stays
// as it was. A null pointer is accepted.
std::optional<QVariantMap> recordAt(const RecordListService& lists, int listIndex, int* out) {
    if (listIndex < 0)
        return std::nullopt;
    QVariantMap item = lists.item(listIndex);
    if (item.isEmpty())
        return std::nullopt;
    if (out)
        *out = listIndex;
    return item;
}

} // namespace kv
