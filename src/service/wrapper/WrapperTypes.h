#pragma once
// Types and categories: the built-in and Unfiled entries, adding, renaming
// and removing them, and their lists for editing.
#include "service/wrapper/WrapperRecords.h"

namespace kv {

class WrapperTypes : public WrapperRecords {
public:
    // ---- Categories and types ----
    void addUnfiledCategory();
    void addUnfiledType();
    void createDefaultCategories();
    void createDefaultTypes();
    DBRecord* createNewCategory(const QString& name, const QString& optionalUID = QString());
    int addCategory(const QString& name, QString* categoryUID = nullptr);
    // 0 with the UID of a category of that name; else adds it and answers kNotFound.
    int findOrAddCategory(const QString& name, QString* categoryUID);
    int replaceCategory(const QString& name, const QString& uid);
    int removeCategory(const QString& uid);
    int removeCategoryFromDB(const QString& uid);
    int findAndReplaceCategory(const QVariantMap& category);
    QVariantList categories() const { return categoriesForEditing(false); }
    QVariantList categoriesForEditing(bool withoutUnfiled) const;
    QString categoryNameWithUID(const QString& uid) const;
    int searchForDuplicateInCategory(const QString& name, const QString& uid = QString()) const;

    int addType(const QVariantMap& type, QString* typeUID = nullptr);
    int replaceType(const QVariantMap& type, const QString& uid);
    int removeTypeFromID(const QString& uid);
    int removeTypeFromDB(const QString& uid);
    int findAndReplaceType(const QVariantMap& type);
    QVariantList types() const { return typesForEditing(false); }
    QVariantList typesForEditing(bool withoutUnfiled) const;
    QString typeNameWithUID(const QString& uid) const;
    int searchForDuplicateEntryInTypes(const QString& uid) const {
        return searchForDuplicateEntryInTypes(QString(), uid);
    }
    int searchForDuplicateEntryInTypes(const QString& name, const QString& uid) const;
    bool isWebLogin(const QVariantMap& item) const;
    static bool sortCategoryOrTypesArray(const QVariant& a, const QVariant& b);

protected:
    using WrapperRecords::WrapperRecords;
};

} // namespace kv
