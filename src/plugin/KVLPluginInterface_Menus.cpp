// The record menus of the browser: web logins, the other records with their
// field submenus and Copy items, the search result menu, and the fill request.
#include "plugin/FilterAdditions.h"
#include "plugin/KVLPluginInterface.h"

#include "platform/Localization.h"

#include <algorithm>

namespace kv {

namespace {

// Every masked value gets these same eight characters, so a menu title does not give away how long
// the value is.
constexpr char kMaskText[] = "********";

// The comparison is three-way: a negative result puts the first entry before the second. The sort
// is stable, so entries that compare equal keep the order of the incoming list. A missing list
// gives an empty vector, which the callers turn into an empty menu.
std::vector<QVariantMap> sorted(const std::optional<QVariantList>& list, int (*compare)(const QVariantMap&, const QVariantMap&)) {
    std::vector<QVariantMap> out;
    if (!list)
        return out;
    out.reserve(static_cast<std::size_t>(list->size()));
    for (const QVariant& v : *list)
        out.push_back(v.toMap());
    std::stable_sort(out.begin(), out.end(), [compare](const QVariantMap& a, const QVariantMap& b) { return compare(a, b) < 0; });
    return out;
}

// Removes blanks and tabs at both ends only; line breaks and inner blanks stay. For " ab " begin
// stops at 1 and end at 3, so mid(1, 2) returns "ab". In a text of blanks alone begin runs up to
// end and the result has length 0.
QString trimBlanksAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

PluginMenu KVLPluginInterface::menuWithWebLoginsasTitles(const QString& filter) {
    PluginMenu menu;
    for (const QVariantMap& login : sorted(webloginsArray(), FilterAdditions::compareWebloginItems)) {
        if (!FilterAdditions::passesFilter(login, filter))
            continue;
        PluginMenuItem item;
        item.title = login.value(QStringLiteral("Description ")).toString();
        item.action = QLatin1String(kActionWebLogin);
        // The item carries the whole login, not just its title, because fillRequestFor later needs
        // its URL, user name and password.
        item.representedObject = login;
        menu.items.push_back(std::move(item));
    }
    return menu;
}

PluginMenu KVLPluginInterface::menuWithAllTypesItemsTitles(const QString& filter) {
    PluginMenu menu;
    for (const QVariantMap& record : sorted(allItemsArray(), FilterAdditions::compareAllItems)) {
        if (!FilterAdditions::passesFilter(record, filter))
            continue;
        PluginMenuItem item;
        item.title = record.value(QStringLiteral("Field 1")).toString();
        item.representedObject = record;
        // No action is set: choosing a record only opens its fields. The field menu is built at
        // once, so the filter test above also saves that work for records left out.
        item.submenu = std::make_shared<PluginMenu>(menuWithRecordDescription(record));
        menu.items.push_back(std::move(item));
    }
    return menu;
}

PluginMenu KVLPluginInterface::menuWithRecordDescription(const QVariantMap& record) {
    // Labels come from the type only, not from the record's own ones.
    const QVariantMap type = allTypesDictionary(record.value(QStringLiteral("TypeUID")).toString()).value_or(QVariantMap());
    PluginMenu menu;
    for (int n = 1; n <= 10; ++n) {
        const QString key = QStringLiteral("Field %1").arg(n);
        const QString value = record.value(key).toString();
        // Empty fields get no item, so an item's position in this menu is not its field number:
        // with only fields 1 and 4 filled, field 4 is the second item.
        if (value.isEmpty())
            continue;
        const QVariantMap field = type.value(key).toMap();
        const bool masked = field.value(QStringLiteral("Mask")).toBool();
        PluginMenuItem item;
        item.title = field.value(QStringLiteral("Field_Name")).toString() + QStringLiteral(" : ") +
                     (masked ? QString::fromLatin1(kMaskText) : value);
        // Masking affects the title alone; the Copy item below it receives the real value.
        item.submenu = std::make_shared<PluginMenu>(menuWithTitleCopy(value));
        menu.items.push_back(std::move(item));
    }
    return menu;
}

PluginMenu KVLPluginInterface::menuWithTitleCopy(const QString& value) {
    PluginMenuItem copy;
    copy.title = localized("Copy");
    copy.action = QLatin1String(kActionCopy);
    copy.representedObject = value;
    PluginMenu menu;
    menu.items.push_back(std::move(copy));
    return menu;
}

PluginMenu KVLPluginInterface::menuForSearchString(const QString& text) {
    PluginMenu menu;
    auto logins = std::make_shared<PluginMenu>(menuWithWebLoginsasTitles(text));
    // A heading appears only when its group has a match, so a search without any result returns an
    // empty menu. The test must come before the move, which leaves the pointer null.
    if (!logins->empty()) {
        PluginMenuItem item;
        item.title = localized("Web Logins");
        item.submenu = std::move(logins);
        menu.items.push_back(std::move(item));
    }
    auto others = std::make_shared<PluginMenu>(menuWithAllTypesItemsTitles(text));
    if (!others->empty()) {
        PluginMenuItem item;
        item.title = localized("Other Types");
        item.submenu = std::move(others);
        menu.items.push_back(std::move(item));
    }
    return menu;
}

std::optional<FillRequest> KVLPluginInterface::fillRequestFor(const QVariantMap& webLogin, bool autoSubmit) {
    QString url = trimBlanksAndTabs(webLogin.value(QStringLiteral("URL")).toString());
    if (url.isEmpty())
        return std::nullopt;
    if (url.startsWith(QLatin1String("www.")))
        url.prepend(QLatin1String("http://"));
    return FillRequest{url, webLogin.value(QStringLiteral("UserName")).toString(),
                       webLogin.value(QStringLiteral("PassWord")).toString(), autoSubmit};
}

// The setting is read at each fill, so a change of auto-submit applies to the next one.
std::optional<FillRequest> KVLPluginInterface::autoFillWithObject(const QVariantMap& webLogin) {
    return fillRequestFor(webLogin, autoSubmit());
}

} // namespace kv
