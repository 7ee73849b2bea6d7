/*
 * Judges a page address or a document path that comes from outside, and turns stored preferences
 * into the set of launch tasks. Both checks test in a fixed order and answer with the first reason
 * that applies: the address check returns the text or nothing, the document check returns the
 * reason itself or an empty string. No state is kept between calls.
 */
#include "app/users/LaunchRules.h"

#include "app/exchange/ImportExportSupport.h"
#include "platform/Localization.h"

#include <QFileInfo>
#include <QUrl>

namespace kv {

std::optional<QString> acceptedAddRequestURL(const QVariant& value, QString* why) {
    const auto refuse = [why](const char* reason) -> std::optional<QString> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    if (value.typeId() != QMetaType::QString)
        return refuse("the page address is not text");
    const QString text = value.toString();
    if (text.isEmpty())
        return refuse("the page address is empty");
    // Counted in UTF-8 bytes, not characters: 8192 bytes pass, 8193 do not, and a letter such as ü
    // takes two.
    if (text.toUtf8().size() > kMaxAddRequestBytes)
        return refuse("the page address is longer than 8 KiB");
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return refuse("the page address is not an http or https address");
    if (url.host().isEmpty())
        return refuse("the page address names no host");
    return text;
}

bool isImportableDocument(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    return suffix == QLatin1String("kvx") || suffix == QLatin1String("kvxa") || suffix == QLatin1String("csv");
}

QString importQuestion(const QString& path) {
    return QStringLiteral("%1 %2?").arg(localized("Do you want to import the file"), path);
}

QString documentRefusal(const QString& path) {
    const QFileInfo given(path);
    // exists() follows links, so a link whose target is missing lands here, and isSymLink() tells
    // it from a path with nothing there.
    if (!given.exists())
        return given.isSymLink() ? localized("it is a link to a file that does not exist")
                                 : localized("it does not exist");
    if (!isImportableDocument(path))
        return localized("it is not a Kevrolin exchange file (.kvx, .kvxa) or a CSV file (.csv)");
    // An exported package is a folder holding the kVX file of its name.
    const QFileInfo file(given.suffix() == QLatin1String("kvx") ? kvxFileForPath(path) : path);
    if (!file.isFile())
        return given.isDir() ? localized("it is a folder without a kVX file of its own name")
                             : localized("it is not a regular file (a named pipe, a device or a socket)");
    if (!file.isReadable())
        return localized("you may not read it");
    return QString();
}

LaunchTasks launchTasksFor(const LaunchKeys& keys) {
    LaunchTasks tasks;
    // Only the key's presence counts: a stored false also means the move is not due.
    tasks.moveAllUsersData = !keys.didDatabaseLocationChanged.isValid();
    // An absent key counts as a first run; a stored value that reads as false ends it.
    const bool firstRun = !keys.firstRun.isValid() || keys.firstRun.toBool();
    tasks.oldDatabaseUpgrade = firstRun && keys.oldDatabaseFound;
    tasks.tipOfTheDay = keys.tipOfTheDay.toBool() && keys.tipsAvailable;
    tasks.setupWizard = keys.setupWizard.toBool();
    return tasks;
}

int tipIndexFor(quint32 random, int tipCount) {
    if (tipCount <= 0)
        return -1;
    // For example 37 gives 37 % 15 = 7: with 20 tips that is index 7, with 5 tips it becomes 4.
    const int index = int(random % 15u);
    return index < tipCount ? index : tipCount - 1;
}

} // namespace kv
