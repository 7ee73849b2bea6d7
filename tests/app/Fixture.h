#pragma once
// A small record set: two categories where one name begins the other, a
// masked field, notes, an attachment and dates.
#include "platform/DictionaryKeys.h"

#include <QVariantList>
#include <QVariantMap>

namespace kvtest {

inline QVariantMap category(const QString& uid, const QString& name) {
    return {{"UID", uid}, {"Name", name}};
}

inline QVariantMap type(const QString& uid, const QString& name, const QString& field2 = QString(),
                        int mask2 = 0) {
    QVariantMap t{{"UID", uid}, {"Name", name}};
    for (int i = 1; i <= 10; ++i)
        t.insert(kv::keys::fieldKey(i),
                 QVariantMap{{"Field_Name", i == 1 ? QStringLiteral("Name") : QString()}, {"Mask", 0}});
    t.insert("Field 2", QVariantMap{{"Field_Name", field2}, {"Mask", mask2}});
    t.insert("Field 10", QVariantMap{{"Field_Name", QStringLiteral("Date Mod")}, {"Mask", 0}});
    return t;
}

inline QVariantMap item(const QString& f1, const QString& f2, const QString& cat, const QString& typ,
                        const QString& notes = QString()) {
    return {{"Field 1", f1},       {"Field 2", f2},
            {"CategoryUID", cat},  {"TypeUID", typ},
            {"NoteColumn", notes}, {"Field 10", QStringLiteral("2011-03-05 10:20:30 +0100")}};
}

inline const QString kBank = QStringLiteral("00000000000000B1");
inline const QString kBanking = QStringLiteral("00000000000000B2");
inline const QString kUnfiled = QStringLiteral("0000000000000000");
inline const QString kWeb = QStringLiteral("0000000000000012");
inline const QString kCard = QStringLiteral("00000000000000C1");

struct Lists {
    QVariantList categories{category(kBanking, "Banking"), category(kBank, "Bank"),
                            category(kUnfiled, "Unfiled")};
    QVariantList types{type(kWeb, "Web Logins", "Password", 1), type(kCard, "Credit Card", "Number", 0),
                       type(kUnfiled, "Unfiled")};
    QVariantList items{
        item("delta", "pw1", kBank, kWeb),        // 0
        item("alpha", "", kBank, kWeb, "a note"), // 1
        item("charlie", "4111", kBanking, kCard), // 2
        item("bravo", "pw2", kBanking, kWeb),     // 3
        item("echo", "x", kUnfiled, kUnfiled),    // 4
        item("Alpine", "4222", kBank, kCard),     // 5
    };
};

} // namespace kvtest
