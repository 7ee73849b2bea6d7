// Icons: the service's face of KVIconStore, fed with the current user's
// "Icons" folder and the open record file's icon database.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"

namespace kv {

KVIconStore& KevrolinDataBaseWrapper::iconStore() {
    if (!mIconStore)
        mIconStore = std::make_shared<KVIconStore>();
    return *mIconStore;
}

QString KevrolinDataBaseWrapper::customIconsFolder() const {
    const QString data = getCurrentUserFilesPath();
    return data.isEmpty() ? QString() : data + QStringLiteral("/Icons");
}

void KevrolinDataBaseWrapper::updateIconSources() {
    iconStore().setIconsFolder(customIconsFolder());
    // Icons 256 to 999 come from the open record file's icon database; none without one.
    iconStore().setIconDatabasePath(mdataBase ? mdataBase->IconDatabasePath() : std::string());
}

KVIcon KevrolinDataBaseWrapper::getImageFromIconIndex(int number) {
    updateIconSources();
    return iconStore().imageFromIconIndex(number);
}

KVIcon KevrolinDataBaseWrapper::getSmallImageFromIconIndex(int number) {
    updateIconSources();
    return iconStore().smallImageFromIconIndex(number);
}

QList<KVIcon> KevrolinDataBaseWrapper::getExternalIcons() {
    updateIconSources();
    return iconStore().externalIcons();
}

QList<int> KevrolinDataBaseWrapper::addCustomIconsFromImages(const QStringList& imagePaths) {
    return iconStore().addCustomIcons(customIconsFolder(), imagePaths);
}

void KevrolinDataBaseWrapper::startAddingCustomIconsFromImages(const QStringList& imagePaths) {
    iconStore().startAddingCustomIcons(customIconsFolder(), imagePaths);
}

} // namespace kv
