/*
 * Turns the current mode into the right calls on the database service and turns the answers into
 * rows, names and result codes for a list window. The mode is the one piece of state kept here;
 * rows are read anew on each request, so a caller must ask again after a change. Adding and
 * renaming have separate methods for categories and users, while listing and deleting branch on
 * the mode.
 */
#include "panels/records/ListEditorLogic.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVIndexSet.h"

namespace kv {

// Title and tag are tested together for each mode, so the first mode matched by either one wins. A
// title of "Edit Types" with tag 102 gives Categories, because the tag already satisfies the first
// test.
bool ListEditorLogic::chooseMode(const QString& title, int tag) {
    if (title == localized("Edit Categories") || tag == kEditCategoriesTag)
        mMode = Mode::Categories;
    else if (title == localized("Edit Types") || tag == kEditTypesTag)
        mMode = Mode::Types;
    else if (title == localized("Edit Users") || tag == kEditUsersTag)
        mMode = Mode::Users;
    else
        return false;
    return true;
}

// Counts the records the service finds for one UID, passed as the category in Categories mode and
// as the type otherwise. Users have no UID, and rows() does not call this for them.
int ListEditorLogic::countOf(const QString& uid) const {
    MVIndexSet found;
    if (mMode == Mode::Categories)
        mService.itemsOfCategory(uid, QString(), QStringLiteral(""), found);
    else
        mService.itemsOfCategory(QString(), uid, QStringLiteral(""), found);
    return found.count();
}

QList<ListEditorLogic::Row> ListEditorLogic::rows() const {
    QList<Row> rows;
    if (mMode == Mode::Users) {
        for (const QString& user : mService.getUsersForEditing())
            rows.append(Row{QString(), user, 0});
        return rows;
    }
    const QVariantList list =
        mMode == Mode::Categories ? mService.categoriesForEditing(true) : mService.typesForEditing(true);
    for (const QVariant& v : list) {
        const QVariantMap entry = v.toMap();
        Row row{entry.value(keys::kUID).toString(), entry.value(keys::kName).toString(), 0};
        // One service query per row, so the cost of a listing grows with the number of entries.
        row.count = countOf(row.uid);
        rows.append(row);
    }
    return rows;
}

// A row named "Work" with count 3 reads "Work (3)", but just "Work" while edited, so that the
// count does not end up in the name.
QString ListEditorLogic::rowText(const Row& row, bool editing) {
    if (row.count > 0 && !editing)
        return QStringLiteral("%1 (%2)").arg(row.name).arg(row.count);
    return row.name;
}

// Lets the service judge each name instead of checking a list first. If "New Category1" and "New
// Category2" exist, two calls answer kNameExists and the third adds "New Category3". Any other
// answer ends the loop and is stored in result, if given.
QString ListEditorLogic::addNewCategory(int* result) {
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("%1%2").arg(localized("New Category")).arg(n);
        const int answer = mService.addCategory(name);
        if (answer == KevrolinDataBaseWrapper::kNameExists)
            continue;
        if (result)
            *result = answer;
        return answer == KevrolinDataBaseWrapper::kSuccess ? name : QString();
    }
}

// Success also covers the case where no call was made: " Work " for a row named "Work" trims to
// the same name. A caller that must know whether anything changed has to compare the names itself.
int ListEditorLogic::renameCategory(const Row& row, const QString& text) {
    const QString name = text.trimmed();
    if (name.isEmpty() || name == row.name)
        return KevrolinDataBaseWrapper::kSuccess;
    return mService.replaceCategory(name, row.uid);
}

QString ListEditorLogic::newUserName() const {
    const QStringList users = mService.getUsers();
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("NewUser%1@%2").arg(n).arg(QLatin1String(kNewUserDomain));
        if (!users.contains(name, Qt::CaseInsensitive))
            return name;
    }
}

QString ListEditorLogic::addNewUser() {
    const QString name = newUserName();
    // This call reports success as 1, unlike the calls compared with kSuccess.
    return mService.addiPhoneUser(name, QString::fromLatin1(KevrolinDataBaseWrapper::kManualID)) == 1 ? name
                                                                                                    : QString();
}

// The unchanged test comes first, so leaving an old name as it is passes even if it would fail the
// e-mail check. The text is compared and stored untrimmed, unlike a category name.
ListEditorLogic::UserRename ListEditorLogic::renameUser(const QString& oldName, const QString& text) {
    if (text == oldName)
        return UserRename::Unchanged;
    if (text.isEmpty())
        return UserRename::Empty;
    if (!KevrolinDataBaseWrapper::checkForEmailValidity(text))
        return UserRename::Invalid;
    switch (mService.replaceUser(oldName, text)) {
    case KevrolinDataBaseWrapper::kNameExists: return UserRename::Exists;
    case KevrolinDataBaseWrapper::kNoSuchUser: return UserRename::BadName;
    case KevrolinDataBaseWrapper::kSuccess: return UserRename::Renamed;
    default: return UserRename::Failed;
    }
}

int ListEditorLogic::deleteRow(const Row& row) {
    switch (mMode) {
    case Mode::Categories: return mService.removeCategory(row.uid);
    case Mode::Types: return mService.removeTypeFromID(row.uid);
    // Users are deleted by name because their rows carry an empty uid.
    case Mode::Users: return mService.deleteUser(row.name);
    }
    return KevrolinDataBaseWrapper::kBadArgument;
}

// Here count is the number of rows left. Deleting row 2 of 3 leaves 2, and since 2 < 2 is false
// the answer is 1, the new last row; deleting row 0 gives 0, the row that moved up.
int ListEditorLogic::rowAfterDeleting(int row, int count) {
    if (count <= 0)
        return -1;
    return row < count ? row : count - 1;
}

} // namespace kv
