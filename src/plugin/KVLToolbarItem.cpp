/*
 * Builds the toolbar item's main menu and translates the user's choices into commands and
 * reactions for the caller to carry out. A tag ties the two halves together: mainMenu uses it as
 * the row number of its table and stores it in the item, and kVLPopClicked switches on that same
 * number. The lock and auto-submit states are passed in with each call; the object itself holds
 * just the maker's site name and URL.
 */
#include "plugin/KVLToolbarItem.h"

#include "platform/Localization.h"

namespace kv {

PluginMenu KVLToolbarItem::mainMenu(bool unlocked, bool autoSubmit, PluginMenu webLogins, PluginMenu otherRecords) const {
    struct Entry {
        QString title;
        const char* image;
        QString toolTip;
    };
    // The rows must stand in the order of the Tag enum, since the loop below indexes them by tag:
    // kNewRecord is 4 and takes the fifth row. A new tag needs its row at the same position.
    const Entry entries[] = {
        {QStringLiteral(" "), "", QString()},
        {mMakerSiteName, "right arrow.png", localized("Open") + QLatin1Char(' ') + mMakerSiteName},
        {localized("Web Logins..."), "weblogin.png", localized("Existing webLogins")},
        {localized("Other Record Types..."), "24_folder.png", localized("Other Records")},
        {localized("New Record"), "16x16_Add.png", localized("Add new record")},
        {localized("Security Options..."), "16x16_Preferences.png", localized("Edit security Options...")},
        {localized("Auto-Submit Web Logins"), "", localized("Auto-Submit Web Logins")},
        {localized("Kevrolin Help"), "help_16.png", localized("Kevrolin Help")},
    };
    PluginMenu menu;
    for (int tag = kTitle; tag <= kHelp; ++tag) {
        PluginMenuItem item;
        item.title = entries[tag].title;
        item.tag = tag;
        item.image = QString::fromLatin1(entries[tag].image);
        item.toolTip = entries[tag].toolTip;
        item.action = QLatin1String(tag == kAutoSubmit ? kActionAutoSubmit : kActionPopClicked);
        // This row's image is blank in the table because it depends on the current setting and is
        // filled in here.
        if (tag == kAutoSubmit) {
            item.state = autoSubmit;
            item.image = autoFillStateImage(autoSubmit);
        }
        // Each tag comes up once in the loop, so each menu argument is moved from at most once.
        // While locked, neither is attached, and a click on the web logins item leads to
        // SessionExpired instead.
        if (unlocked && tag == kWebLogins)
            item.submenu = std::make_shared<PluginMenu>(std::move(webLogins));
        if (unlocked && tag == kOtherRecords)
            item.submenu = std::make_shared<PluginMenu>(std::move(otherRecords));
        menu.items.push_back(std::move(item));
    }
    return menu;
}

KVLToolbarItem::Command KVLToolbarItem::kVLPopClicked(int tag, bool unlocked) {
    switch (tag) {
    case kMakerSite:
        return Command::OpenMakerSite;
    case kWebLogins:
        // Unlocked, the item's submenu is used instead.
        return unlocked ? Command::None : Command::SessionExpired;
    case kNewRecord:
        return Command::NewRecord;
    case kSecurityOptions:
        return Command::SecurityOptions;
    case kAutoSubmit:
        return Command::ToggleAutoSubmit;
    case kHelp:
        return Command::Help;
    // The title row and numbers outside the enum end here and do nothing.
    default:
        return Command::None;
    }
}

KVLToolbarItem::Reaction KVLToolbarItem::searchBoxAction(const QString& text, bool unlocked) {
    // The lock is tested before the text, so a locked search field asks for the password even when
    // it is empty.
    if (!unlocked)
        return Reaction::AskPassword;
    return text.isEmpty() ? Reaction::Nothing : Reaction::ShowMenu;
}

QVariantMap KVLToolbarItem::makerSiteLogin() const {
    // These are the four keys of a web login entry, including the blank at the end of "Description
    // ", so the site can be handled like any other login.
    return {{QStringLiteral("Description "), mMakerSiteName}, {QStringLiteral("URL"), mMakerSiteURL},
            {QStringLiteral("UserName"), QString()}, {QStringLiteral("PassWord"), QString()}};
}

} // namespace kv
