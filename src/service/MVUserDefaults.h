#pragma once
#include "platform/PreferenceFile.h"
#include "platform/RemovableDisk.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kv {

// The application's one preference store. Settings live in the preference
// file under the XDG configuration folder, or, when the executable lies on a
// removable disk, in the folder "Kevrolin" beside it, so that the application,
// its settings and its users' data travel together.
class MVUserDefaults {
public:
    // Where the store looks and how it reports; every member has a working default.
    struct Environment {
        QString executablePath;                          // empty: this process's executable
        QString configHome;                              // empty: the XDG configuration folder
        std::shared_ptr<const RemovableDiskProbe> probe; // null: the kernel's answer
        // Shown when the removable disk cannot be written, before `exit`.
        std::function<void(const QString& title, const QString& message)> alert;
        std::function<void(int status)> exit; // default: end the process
        // Told about a preference file that could not be read and was set aside.
        std::function<void(const QString& message)> report;
    };

    static constexpr char kBundleIdentifier[] = "com.morrowvale.kevrolin";
    static constexpr char kDataFolderName[] = "Kevrolin";

    explicit MVUserDefaults(Environment environment = {});

    // The process's store, made on first use with the environment given to
    // setStandardEnvironment (if any).
    static MVUserDefaults& standardUserDefaults();
    static void setStandardEnvironment(Environment environment);

    // Removes the shared store's preference file; true when a file was removed.
    static bool deletePreferenceFile();
    bool removePreferenceFile();

    QVariant valueForKey(const QString& key) const;
    QVariant objectForKey(const QString& key) const { return valueForKey(key); }
    // System-wide texts: the short date format comes from the locale; other
    // keys come from the store under the XDG configuration folder, also in
    // removable-disk mode.
    QString stringForKey(const QString& key) const;
    void setValue(const QVariant& value, const QString& key); // an invalid value removes the key
    void setObject(const QVariant& value, const QString& key) { setValue(value, key); }
    void removeObjectForKey(const QString& key);

    // Writes this store's changes to the file (locked, merged with what other
    // processes wrote meanwhile, replaced atomically) and takes up theirs.
    // False when the file could not be written; the changes stay pending.
    bool synchronize();

    // Re-reads the file, dropping changes not yet synchronised.
    bool reload();
    // The value of a key as the file holds it now.
    QVariant valueInFile(const QString& key) const;

    bool isAppLuachedFromRemovableDisk() const { return mIsAppLaunchedFromRemovableDisk; }
    QString folderPathKevrolin() const; // empty outside removable-disk mode
    QString preferncePath() const { return mPreferencePath; }
    QString blackberryPreferencePath() const;

    // False when the removable disk could not be written: nothing is stored then.
    bool isUsable() const { return mUsable; }
    QString lastError() const { return mLastError; }
    // Where an unreadable preference file was put aside (empty when none was).
    QString setAsidePath() const { return mSetAsidePath; }

private:
    void noteSetAside(const QString& aside, const QString& readError);

    Environment mEnvironment;
    QVariantMap mPreferenceDict; // this process's view
    QVariantMap mBaseDict;       // the file as last read or written
    QString mPreferencePath;
    QString mFolderPathKevrolin;
    bool mIsAppLaunchedFromRemovableDisk = false;
    bool mUsable = true;
    QString mLastError;
    QString mSetAsidePath;
};

} // namespace kv
