#include "service/KVIconStore.h"

#include "core/CIconResourceList.h"
#include "core/PalmBitmap.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <cstring>

namespace kv {

namespace {

QString builtInKey(int number) {
    return QStringLiteral("builtin:%1").arg(number);
}

QString customKey(const QString& folder, const QString& baseName) {
    return QStringLiteral("custom:") + folder + QLatin1Char('/') + baseName;
}

QString customFile(const QString& folder, int number) {
    return folder + QLatin1Char('/') + QString::number(number) + QStringLiteral(".png");
}

// Reads an image file; a null image for anything that is not one.
QImage readImage(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return {};
    return reader.read();
}

enum class WriteResult { Written, Taken, Failed, NoFolder };

WriteResult writeNew(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return file.exists() ? WriteResult::Taken : WriteResult::NoFolder;
    const bool ok = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (ok)
        return WriteResult::Written;
    file.remove();
    return WriteResult::Failed;
}

} // namespace

KVIconStore::KVIconStore(QObject* parent)
    : QObject(parent), mIconList(std::make_unique<CIconResourceList>()) {}

KVIconStore::~KVIconStore() {
    mWorkers.waitForDone();
}

void KVIconStore::setIconsFolder(const QString& folder) {
    std::lock_guard lock(mMutex);
    mIconsFolder = folder;
}

QString KVIconStore::iconsFolder() const {
    std::lock_guard lock(mMutex);
    return mIconsFolder;
}

void KVIconStore::setIconDatabasePath(const std::string& pathWithoutExtension) {
    std::lock_guard lock(mMutex);
    mIconDatabasePath = pathWithoutExtension;
}

void KVIconStore::clearCache() {
    std::lock_guard lock(mMutex);
    mCache.clear();
}

int KVIconStore::numberFromImageName(const QString& name) {
    if (!name.startsWith(QLatin1String("Icon")))
        return -1;
    bool ok = false;
    const int n = name.mid(4).toInt(&ok);
    return ok && n >= 0 ? n : -1;
}

QImage KVIconStore::cached(const QString& key) {
    std::lock_guard lock(mMutex);
    const auto it = mCache.find(key);
    return it == mCache.end() ? QImage() : it->second;
}

void KVIconStore::remember(const QString& key, const QImage& image) {
    std::lock_guard lock(mMutex);
    mCache[key] = image;
}

void KVIconStore::forget(const QString& key) {
    std::lock_guard lock(mMutex);
    mCache.erase(key);
}

QImage KVIconStore::builtIn(int number) {
    const QString key = builtInKey(number);
    QImage image = cached(key);
    if (image.isNull()) {
        image = readImage(QStringLiteral(":/icons/") + imageName(number) + QStringLiteral(".png"));
        if (!image.isNull())
            remember(key, image);
    }
    return image;
}

const CIconResourceList* KVIconStore::iconList() {
    if (mIconDatabasePath.empty())
        return nullptr;
    if (mLoadedIconDatabase != mIconDatabasePath) {
        const std::size_t slash = mIconDatabasePath.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : mIconDatabasePath.substr(0, slash);
        const std::string name =
            slash == std::string::npos ? mIconDatabasePath : mIconDatabasePath.substr(slash + 1);
        mIconList->LoadIcons(folder, name);
        mLoadedIconDatabase = mIconDatabasePath;
    }
    return mIconList.get();
}

QImage KVIconStore::imageFromRgba(const RgbaImage& rgba) {
    if (rgba.width == 0 || rgba.height == 0 || rgba.pixels.size() < std::size_t{rgba.width} * rgba.height * 4)
        return {};
    QImage image(rgba.width, rgba.height, QImage::Format_RGBA8888);
    const std::size_t row = std::size_t{rgba.width} * 4;
    for (int y = 0; y < rgba.height; ++y)
        std::memcpy(image.scanLine(y), rgba.pixels.data() + row * static_cast<std::size_t>(y), row);
    return image;
}

QImage KVIconStore::palmIcon(int number) {
    std::string database;
    {
        std::lock_guard lock(mMutex);
        database = mIconDatabasePath;
    }
    if (database.empty())
        return {};
    const QString key = QStringLiteral("palm:") + QString::fromStdString(database) + QLatin1Char(':') +
                        QString::number(number);
    QImage image = cached(key);
    if (!image.isNull())
        return image;
    {
        std::lock_guard lock(mMutex);
        const CIconResourceList* list = iconList();
        const CIconResource* family =
            list ? list->GetIcon(static_cast<std::uint16_t>(number - kFirstPalmIcon)) : nullptr;
        if (!family)
            return {};
        const std::optional<RgbaImage> drawn = family->Draw(CRect{0, 0, 256, 256});
        if (!drawn)
            return {};
        image = imageFromRgba(*drawn);
    }
    if (!image.isNull())
        remember(key, image);
    return image;
}

QImage KVIconStore::customIcon(const QString& folder, int number) {
    if (folder.isEmpty())
        return {};
    const QString key = customKey(folder, QString::number(number));
    QImage image = cached(key);
    if (image.isNull()) {
        image = readImage(customFile(folder, number));
        if (!image.isNull())
            remember(key, image);
    }
    return image;
}

KVIcon KVIconStore::imageFromIconIndex(int number) {
    KVIcon icon{imageName(number), {}, {}};
    if (number < kFirstPalmIcon) {
        icon.image = builtIn(number);
        icon.size = icon.image.size();
    } else if (number >= kFirstCustomIcon) {
        icon.image = customIcon(iconsFolder(), number);
        if (icon.image.isNull()) {
            icon.image = builtIn(kFallbackIcon);
            icon.name = imageName(kFallbackIcon);
        }
        icon.size = QSize(kCustomIconSide, kCustomIconSide);
    } else {
        icon.image = palmIcon(number);
        icon.size = icon.image.size();
    }
    if (icon.image.isNull())
        icon.size = {};
    return icon;
}

KVIcon KVIconStore::smallImageFromIconIndex(int number) {
    if (number <= 99)
        number += 100;
    KVIcon icon{imageName(number), {}, {}};
    if (number < kFirstPalmIcon) {
        icon.image = builtIn(number);
    } else if (number >= kFirstCustomIcon) {
        icon.image = customIcon(iconsFolder(), number);
        if (icon.image.isNull()) {
            icon.image = builtIn(kFallbackIcon + 100);
            icon.name = imageName(kFallbackIcon + 100);
        }
    } else {
        icon.image = palmIcon(number);
    }
    icon.size = icon.image.size();
    if (number >= kFirstCustomIcon && icon.size.width() > kSmallIconLimit)
        icon.size = QSize(kSmallIconSide, kSmallIconSide);
    return icon;
}

QList<KVIcon> KVIconStore::externalIcons() {
    QList<KVIcon> icons;
    std::size_t familyCount = 0;
    {
        std::lock_guard lock(mMutex);
        const CIconResourceList* list = iconList();
        familyCount = list ? list->GetCount() : 0;
    }
    // Icon numbers 256 to 999 reach families 0 to 743; a family with a
    // number beyond that cannot be named by a record and is not offered.
    std::size_t added = 0;
    for (int k = 0; added < familyCount && kFirstPalmIcon + k < kFirstCustomIcon; ++k) {
        const QImage image = palmIcon(kFirstPalmIcon + k);
        if (image.isNull())
            continue;
        ++added;
        icons.append({imageName(kFirstPalmIcon + k), image, QSize(32, 32)});
    }

    const QString folder = iconsFolder();
    if (folder.isEmpty())
        return icons;
    QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QImage image = readImage(entry.filePath());
        if (image.isNull())
            continue;
        const QString baseName = entry.completeBaseName();
        remember(customKey(folder, baseName), image);
        QSize size = image.size();
        if (size.width() > kSmallIconLimit)
            size = QSize(kSmallIconSide, kSmallIconSide);
        icons.append({QStringLiteral("Icon") + baseName, image, size});
    }
    return icons;
}

QImage KVIconStore::makeCustomIconImage(const QImage& source) {
    if (source.isNull() || source.width() <= 0 || source.height() <= 0)
        return {};
    const double w = source.width();
    const double h = source.height();
    const double fw = std::min(1.0, w / h);
    const double fh = std::min(1.0, h / w);
    const double side = kCustomIconSide;
    QImage canvas(kCustomIconSide, kCustomIconSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(side / 2 * (1 - fw), side / 2 * (1 - fh), side * fw, side * fh);
    painter.drawImage(target, source);
    painter.end();
    return canvas.convertToFormat(QImage::Format_ARGB32);
}

QList<int> KVIconStore::addCustomIcons(const QString& folder, const QStringList& imagePaths) {
    QList<int> written;
    if (folder.isEmpty())
        return written;
    if (!QDir().mkpath(folder))
        return written;
    int n = kFirstCustomIcon;
    for (const QString& path : imagePaths) {
        const QImage source = readImage(path);
        if (source.isNull())
            continue;
        const QImage icon = makeCustomIconImage(source);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!icon.save(&buffer, "PNG"))
                continue;
        }
        // Claim the first free number by creating its file exclusively, so
        // two workers (or another process) never write the same number.
        WriteResult result;
        while ((result = writeNew(customFile(folder, n), png)) == WriteResult::Taken)
            ++n;
        if (result == WriteResult::NoFolder)
            break;
        if (result == WriteResult::Failed)
            continue; // the number is used again for the next image
        forget(customKey(folder, QString::number(n)));
        written.append(n);
        emit externalIconCreated(n);
        ++n;
    }
    return written;
}

void KVIconStore::startAddingCustomIcons(const QString& folder, const QStringList& imagePaths) {
    mWorkers.start([this, folder, imagePaths] { addCustomIcons(folder, imagePaths); });
}

void KVIconStore::waitForWorkers() {
    mWorkers.waitForDone();
}

} // namespace kv
