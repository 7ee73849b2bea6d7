/*
 * Keeps the list of files to synchronize and converts it to and from its stored form. Stored
 * values are checked while loading, so a damaged choice falls back to its default and a vanished
 * file is dropped. Rows are known by their position alone, so a removal changes the numbers of the
 * rows after it. Run selection returns such positions, and settingsForRow() turns one into the
 * dictionary the merge reads.
 */
#include "panels/sync/DatabaseSyncRows.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"

#include <QFileInfo>

namespace kv {

QStringList DatabaseSyncRows::modeTitles() {
    // The stored mode is an index into this list, so the order is part of the stored format. The
    // same holds for the two lists below.
    return {localized("Current To Remote"), localized("Remote To Current"), localized("Synchronize")};
}

QStringList DatabaseSyncRows::conflictTitles() {
    return {localized("Current Wins"), localized("Remote Wins"), localized("Latest Wins")};
}

QStringList DatabaseSyncRows::yesNoTitles() {
    return {localized("YES"), localized("NO")};
}

namespace {

int choice(const QVariant& value, int fallback, int last) {
    bool ok = false;
    const int number = value.toInt(&ok);
    // A missing or unreadable value and one outside 0 to last all give the fallback: with last 2,
    // a stored 5 becomes the fallback.
    return ok && number >= 0 && number <= last ? number : fallback;
}

} // namespace

void DatabaseSyncRows::initializeToUserDefaults(const QVariant& stored) {
    mRows.clear();
    for (const QVariant& entry : stored.toList()) {
        const QVariantMap map = entry.toMap();
        Row row;
        row.path = map.value(keys::kSyncFile).toString();
        if (row.path.isEmpty() || !QFileInfo(row.path).isFile())
            continue;
        row.checked = map.value(keys::kSyncFileState).toBool();
        row.mode = choice(map.value(keys::kModeState), 2, 2);
        row.conflict = choice(map.value(keys::kConflictState), 2, 2);
        row.startUp = choice(map.value(keys::kStartUpState), kNo, kNo);
        row.exit = choice(map.value(keys::kExitState), kNo, kNo);
        mRows.append(row);
    }
}

QVariantList DatabaseSyncRows::createDataSyncgDatails() const {
    QVariantList list;
    for (const Row& row : mRows)
        list.append(QVariantMap{{keys::kSyncFile, row.path},
                                {keys::kSyncFileState, row.checked},
                                {keys::kModeState, row.mode},
                                {keys::kConflictState, row.conflict},
                                {keys::kStartUpState, row.startUp},
                                {keys::kExitState, row.exit}});
    return list;
}

DatabaseSyncRows::AddResult DatabaseSyncRows::addFile(const QString& path, const QString& ownRecordFile) {
    // The exact comparison comes first, so a listed path is reported as such before any look at
    // the file system.
    for (const Row& row : mRows)
        if (row.path == path)
            return AddResult::AlreadyListed;
    const auto same = [](const QString& a, const QString& b) {
        const QString ca = QFileInfo(a).canonicalFilePath();
        const QString cb = QFileInfo(b).canonicalFilePath();
        // Canonical paths resolve links, so the same file reached by another path is found too.
        // They are empty for a file that does not exist, and without the test two missing files
        // would seem equal.
        return a.compare(b, Qt::CaseInsensitive) == 0 ||
               (!ca.isEmpty() && ca.compare(cb, Qt::CaseInsensitive) == 0);
    };
    if (!ownRecordFile.isEmpty() && same(path, ownRecordFile))
        return AddResult::OwnFile;
    Row row;
    row.path = path;
    mRows.append(row);
    return AddResult::Added;
}

void DatabaseSyncRows::removeRow(int row) {
    if (row >= 0 && row < mRows.size())
        mRows.removeAt(row);
}

void DatabaseSyncRows::setAllChecked(bool checked) {
    for (Row& row : mRows)
        row.checked = checked;
}

QList<int> DatabaseSyncRows::checkedRows() const {
    QList<int> rows;
    for (int i = 0; i < mRows.size(); ++i)
        if (mRows.at(i).checked)
            rows.append(i);
    return rows;
}

QList<int> DatabaseSyncRows::rowsForRun(bool atLaunch) const {
    QList<int> rows;
    for (int i = 0; i < mRows.size(); ++i) {
        const Row& row = mRows.at(i);
        if (row.checked && (atLaunch ? row.startUp : row.exit) == kYes)
            rows.append(i);
    }
    return rows;
}

QVariantMap DatabaseSyncRows::settingsForRow(int row) const {
    // A row out of range gives an empty map. The result is a copy, so later changes to the row do
    // not reach it.
    return createDataSyncgDatails().value(row).toMap();
}

} // namespace kv
