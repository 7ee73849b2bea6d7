#pragma once
// Icons by number, from three sources that share one number space: the
// built-in set (below 256, Qt resources ":/icons/Icon<n>.png"), the Palm icon
// database named by the record file (256 to 999: family n - 256), and the
// user's own PNG files "<n>.png" in the "Icons" folder (1000 and above).
//
// Every image is made once and kept in a cache shared by all threads; images
// are QImage only, so the store may be used off the main thread. New custom
// icons are written by addCustomIcons, which is safe to run on worker threads
// (several at once, too): numbers are claimed by creating the file
// exclusively.
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kv {

class CIconResourceList;
struct RgbaImage;

// One icon as handed out: its image name ("Icon" followed by the number, or
// by the file name for custom files not named by a number), the picture and
// the size, in points, it is meant to be shown at.
struct KVIcon {
    QString name;
    QImage image;
    QSize size;
    bool isNull() const { return image.isNull(); }
};

class KVIconStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxIcons = 63;       // built-in icons 1 to 63
    static constexpr int kFallbackIcon = 24;   // missing custom icon; the Unfiled type
    static constexpr int kFirstPalmIcon = 256; // Palm icon family 0
    static constexpr int kFirstCustomIcon = 1000;
    static constexpr int kCustomIconSide = 48; // new custom icons are 48 x 48
    static constexpr int kSmallIconSide = 22;  // custom icons in list rows
    static constexpr int kSmallIconLimit = 24; // wider than this: shown small

    explicit KVIconStore(QObject* parent = nullptr);
    ~KVIconStore() override;

    // The sources. Both may be empty (no record file, no current user).
    // Changing them does not drop images already made: the cache is keyed by
    // source, so another user's icon 1000 never shows for this one.
    void setIconsFolder(const QString& folder);
    QString iconsFolder() const;
    void setIconDatabasePath(const std::string& pathWithoutExtension);

    // Drops every image made so far (a user's data went away and a new user
    // may get the same folder).
    void clearCache();

    static QString imageName(int number) { return QStringLiteral("Icon%1").arg(number); }
    // The number of an image name ("Icon1003" -> 1003); -1 when it names none.
    static int numberFromImageName(const QString& name);

    KVIcon imageFromIconIndex(int number);
    KVIcon smallImageFromIconIndex(int number);
    // The Palm icons of the icon database, then the custom icon files of the
    // folder (in the order the file system lists them). Built-ins are not in it.
    QList<KVIcon> externalIcons();

    // Writes every readable image as a new custom icon into `folder` (made
    // when missing) under the first free numbers from 1000 and emits
    // externalIconCreated for each. Runs on the calling thread; returns the
    // numbers written.
    QList<int> addCustomIcons(const QString& folder, const QStringList& imagePaths);
    // The same on a worker thread of the store; the signal reaches receivers
    // in other threads queued.
    void startAddingCustomIcons(const QString& folder, const QStringList& imagePaths);
    // Waits for the workers started above (the store's destructor does too).
    void waitForWorkers();

    // The image drawn into a 48 x 48 canvas: the longer side fills it, the
    // shorter is centred, proportions kept.
    static QImage makeCustomIconImage(const QImage& source);
    // A copy of a decoded Palm bitmap as an image of the same size.
    static QImage imageFromRgba(const RgbaImage& rgba);

signals:
    // The local notice "ExternalIconCreated": the new icon's number.
    void externalIconCreated(int number);

private:
    QImage builtIn(int number);
    QImage palmIcon(int number);
    QImage customIcon(const QString& folder, int number);
    QImage cached(const QString& key);
    void remember(const QString& key, const QImage& image);
    void forget(const QString& key);
    const CIconResourceList* iconList(); // under mMutex

    mutable std::mutex mMutex;
    std::map<QString, QImage> mCache;
    QString mIconsFolder;
    std::string mIconDatabasePath;
    std::string mLoadedIconDatabase;
    std::unique_ptr<CIconResourceList> mIconList;
    QThreadPool mWorkers;
};

} // namespace kv
