#pragma once
// Decisions about what reaches the application from outside and which
// launch-time tasks run, as plain functions the window code only follows.
#include <QString>
#include <QVariant>

#include <optional>

namespace kv {

// An add-web-login request carries one page address: text of at most 8 KiB
// (UTF-8) with an http or https scheme and a host. Anything else is refused
// (the reason is returned through `why`).
inline constexpr int kMaxAddRequestBytes = 8 * 1024;
std::optional<QString> acceptedAddRequestURL(const QVariant& value, QString* why = nullptr);

// Documents the application imports: exactly ".kvx", ".kvxa" (records with their attachments) or
// ".csv" (case as written).
bool isImportableDocument(const QString& path);
// The question asked before a document is imported.
QString importQuestion(const QString& path);
// Why a document handed to the application is not asked about, as the end of
// a sentence ("it does not exist"); empty when it may be imported. Nothing of
// the file is read: a named pipe is never opened.
QString documentRefusal(const QString& path);

// The preference keys the launch tasks depend on, as stored (invalid: absent).
struct LaunchKeys {
    QVariant firstRun;                   // "Kevrolin First Run"
    QVariant didDatabaseLocationChanged; // "didDatabaseLocationChanged"
    QVariant tipOfTheDay;                // "Tip of the day"
    QVariant setupWizard;                // "Kevrolin should run Setup Wizard"
    bool oldDatabaseFound = false;       // an old-generation database is there and its import is enabled
    bool tipsAvailable = true;           // the tips resource has at least one tip
};

struct LaunchTasks {
    bool moveAllUsersData = false;   // once per installation
    bool oldDatabaseUpgrade = false; // on a first run only
    bool tipOfTheDay = false;
    bool setupWizard = false;
};

LaunchTasks launchTasksFor(const LaunchKeys& keys);

// The tip shown for a 32-bit random number: number mod 15, or the last tip
// when the list is shorter; -1 for no tips.
int tipIndexFor(quint32 random, int tipCount);

} // namespace kv
