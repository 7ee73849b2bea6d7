#pragma once
// The toolbar item's model: the main menu (tags 0-7), what each command does,
// and the lock's part in the lock button and the search field. The extension's
// action popup shows it.
#include "plugin/PluginMenu.h"

#include <QString>

namespace kv {

class KVLToolbarItem {
public:
    static constexpr char kIdentifier[] = "KevrolPluginButton";
    enum Tag { kTitle = 0, kMakerSite = 1, kWebLogins = 2, kOtherRecords = 3, kNewRecord = 4,
               kSecurityOptions = 5, kAutoSubmit = 6, kHelp = 7 };

    // What a chosen main-menu item asks the popup to do.
    enum class Command { None, OpenMakerSite, SessionExpired, NewRecord, SecurityOptions, ToggleAutoSubmit, Help };
    // What the lock button and the search field lead to.
    enum class Reaction { AskPassword, Nothing, ShowMenu };

    KVLToolbarItem(QString makerSiteName, QString makerSiteURL)
        : mMakerSiteName(std::move(makerSiteName)), mMakerSiteURL(std::move(makerSiteURL)) {}

    // The main menu; the record submenus are attached only when unlocked.
    PluginMenu mainMenu(bool unlocked, bool autoSubmit, PluginMenu webLogins, PluginMenu otherRecords) const;
    static Command kVLPopClicked(int tag, bool unlocked);
    static Reaction kVLClicked(bool unlocked) { return unlocked ? Reaction::ShowMenu : Reaction::AskPassword; }
    static Reaction searchBoxAction(const QString& text, bool unlocked);
    static QString autoFillStateImage(bool on) { return on ? QStringLiteral("AutofillPressed.png") : QStringLiteral("AutofillDisabled.png"); }
    // The maker's site opens as a web login without a user name or password.
    QVariantMap makerSiteLogin() const;
    const QString& makerSiteName() const { return mMakerSiteName; }

private:
    QString mMakerSiteName;
    QString mMakerSiteURL;
};

} // namespace kv
