// Icons: the service's face of KVIconStore, fed with the current user's
// "Icons" folder and the open record file's icon database.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"

namespace kv {

KVIconStore& WrapperAttachments::iconStore() {
    if (!mIconStore)
        mIconStore = std::make_shared<KVIconStore>();
    return *mIconStore;
}

QString WrapperAttachments::customIconsFolder() const {
    const QString data = getCurrentUserFilesPath();
    return data.isEmpty() ? QString() : data + QStringLiteral("/Icons");
}

void WrapperAttachments::updateIconSources() {
    iconStore().setIconsFolder(customIconsFolder());
    // Icons 256 to 999 come from the open record file's icon database; none without one.
    iconStore().setIconDatabasePath(mdataBase ? mdataBase->IconDatabasePath() : std::string());
}

KVIcon WrapperAttachments::getImageFromIconIndex(int number) {
    updateIconSources();
    return iconStore().imageFromIconIndex(number);
}

KVIcon WrapperAttachments::getSmallImageFromIconIndex(int number) {
    updateIconSources();
    return iconStore().smallImageFromIconIndex(number);
}

QList<KVIcon> WrapperAttachments::getExternalIcons() {
    updateIconSources();
    return iconStore().externalIcons();
}

QList<int> WrapperAttachments::addCustomIconsFromImages(const QStringList& imagePaths) {
    return iconStore().addCustomIcons(customIconsFolder(), imagePaths);
}

void WrapperAttachments::startAddingCustomIconsFromImages(const QStringList& imagePaths) {
    iconStore().startAddingCustomIcons(customIconsFolder(), imagePaths);
}

} // namespace kv
