#pragma once
// What the list editor shows and does in its three modes (categories, types,
// hand-made users), over the database service: rows with their record counts,
// new-entry names, renames with the service's answers, deletions.
#include <QList>
#include <QString>
#include <QVariantMap>

namespace kv {

class KevrolinDataBaseWrapper;

class ListEditorLogic {
public:
    enum class Mode { Categories = 0, Types = 1, Users = 2 };
    // Menu tags that choose a mode.
    static constexpr int kEditTypesTag = 101;
    static constexpr int kEditCategoriesTag = 102;
    static constexpr int kEditUsersTag = 218;
    static constexpr char kNewUserDomain[] = "example.com"; // reserved for examples

    struct Row {
        QString uid;  // category or type UID; empty for users
        QString name; // the bare name
        int count = 0;
    };

    explicit ListEditorLogic(KevrolinDataBaseWrapper& service) : mService(service) {}

    Mode mode() const { return mMode; }
    void setMode(Mode mode) { mMode = mode; }
    // The mode a sender's title or tag asks for, in the fixed order; false keeps the mode.
    bool chooseMode(const QString& title, int tag);

    // Fetched afresh from the service.
    QList<Row> rows() const;
    // "Name (count)" when the count is above 0 and the row is not being edited.
    static QString rowText(const Row& row, bool editing);
    int countOf(const QString& uid) const;

    // ---- Categories ----
    // Adds "New Category<n>" with the first free n; its name, or empty when the service refused.
    QString addNewCategory(int* result = nullptr);
    // The service's answer; 0 when nothing was to change (empty text, same name).
    int renameCategory(const Row& row, const QString& text);

    // ---- Users ----
    QString newUserName() const;
    enum class UserRename { Unchanged, Empty, Invalid, Exists, BadName, Renamed, Failed };
    UserRename renameUser(const QString& oldName, const QString& text);
    // The hand-made user "NewUser<n>@example.com"; empty when it could not be made.
    QString addNewUser();

    // ---- Deleting ----
    // 0, or the service's answer.
    int deleteRow(const Row& row);
    // The row to select after deleting `row` of `count` rows (-1 for none left).
    static int rowAfterDeleting(int row, int count);

private:
    KevrolinDataBaseWrapper& mService;
    Mode mMode = Mode::Categories;
};

} // namespace kv
