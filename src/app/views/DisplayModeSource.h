#pragma once
// What the column and tree views ask of the database service beyond the
// record list's questions: the types in use, the smart lists, the record
// icons and the retyping of a dragged record. Tests give a fake.
#include "app/views/RecordListService.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace kv {

class KevrolinDataBaseWrapper;

class DisplayModeSource {
public:
    virtual ~DisplayModeSource() = default;
    // The type dictionaries used by the items of a category (null: any) that match the search, by name.
    virtual QVariantList allTypesForCategory(const QString& categoryUID, const QString& searchString) const = 0;
    // The unique IDs of smart list 0 (most viewed), 1 (recently modified) or 2 (recently viewed).
    virtual QStringList smartListUIDs(int row) = 0;
    // List indexes, in list order, of the items of the category matching the search and listed by unique ID.
    virtual QList<int> itemsInUIDs(const QString& categoryUID, const QString& searchString,
                                   const QStringList& uniqueIDs) const = 0;
    // Stores the item over the one at the list index and saves; 0 on success.
    virtual int replaceItem(QVariantMap& item, int listIndex) = 0;
    // Before a dropped record moves to the type: false leaves it where it is.
    virtual bool confirmMove(const QVariantMap& /*item*/, const QVariantMap& /*type*/) { return true; }
    // A move the store refused, with its code: the user is told why.
    virtual void moveRefused(int /*code*/) {}
    // Why no record can be moved now (the record file is read-only); empty when it can.
    virtual QString moveRefusal() const { return {}; }
    // The small icon of an "IconID"; null when there is none.
    virtual QIcon smallIcon(int iconID) = 0;
};

// Over the database service's public operations.
class ServiceDisplayModeSource : public DisplayModeSource {
public:
    explicit ServiceDisplayModeSource(KevrolinDataBaseWrapper& service) : mService(service) {}
    QVariantList allTypesForCategory(const QString& categoryUID, const QString& searchString) const override;
    QStringList smartListUIDs(int row) override;
    QList<int> itemsInUIDs(const QString& categoryUID, const QString& searchString,
                           const QStringList& uniqueIDs) const override;
    int replaceItem(QVariantMap& item, int listIndex) override;
    // Asks when the move would show a masked value in clear.
    bool confirmMove(const QVariantMap& item, const QVariantMap& type) override;
    void moveRefused(int code) override;
    QString moveRefusal() const override;
    QIcon smallIcon(int iconID) override;

private:
    KevrolinDataBaseWrapper& mService;
};

// The folder image of "All Types" and the smart lists, drawn in code.
QIcon folderIcon();
// A record's icon: its own, else its type's, else the folder.
QIcon recordIcon(DisplayModeSource& source, const RecordListService& lists, const QVariantMap& item);
// The item at a list index, its index written out; none when there is no item.
std::optional<QVariantMap> recordAt(const RecordListService& lists, int listIndex, int* out);

} // namespace kv
