#pragma once
// The XML exchange file of the BlackBerry and Windows Phone applications:
// "Kevrolin6.2" documents whose data sit in attributes of empty elements
// (DBInfo, Category, Type, Record, CustomType). Attribute values may be
// enciphered with the sync password as upper-case hexadecimal. The reader
// refuses document type declarations and entity references, reads a file
// only up to a size cap, and fails as a whole on a parse error or a missing
// required attribute: a merge never runs on half a file.
#include "handheld/BlowfishWrapper.h"

#include <QByteArrayView>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace kv {

class KevrolinDataBaseWrapper;
class KVLBlackBerryXMLParser;

// Decides the sync password while "DBInfo" is read. The answer is whether
// the password is accepted; the parser keys its cipher afterwards.
class BlackBerryPasswordPrompt {
public:
    virtual ~BlackBerryPasswordPrompt() = default;
    // `userMailID` is the desktop user the device's data belong to.
    virtual bool askForPassword(KVLBlackBerryXMLParser& parser, const QString& userMailID) = 0;
};

// The prompt of the application: the current user's master password when the
// device belongs to him, else the sync password panel on the main thread and
// a check against the device user's record file.
class ServiceBlackBerryPasswordPrompt : public BlackBerryPasswordPrompt {
public:
    struct Hooks {
        KevrolinDataBaseWrapper* service = nullptr;
        std::function<QString()> masterPassword;
        // Called on the reading thread; the window side runs the panel on the
        // main thread and waits (the sync's PhoneSyncUI). False for Cancel;
        // OK has stored the typed password as the sync password.
        std::function<bool()> showSyncPasswordPanelForNewUser;
    };
    explicit ServiceBlackBerryPasswordPrompt(Hooks hooks) : mHooks(std::move(hooks)) {}
    bool askForPassword(KVLBlackBerryXMLParser& parser, const QString& userMailID) override;
    bool showPasswordPanel(KVLBlackBerryXMLParser& parser);

private:
    Hooks mHooks;
};

class KVLBlackBerryXMLParser {
public:
    // The largest exchange file read; larger ones are refused unread.
    static constexpr qint64 kDefaultMaxFileBytes = 64LL * 1024 * 1024;
    static constexpr char kRootElement[] = "Kevrolin6.2";
    static constexpr char kDBVersion[] = "9.0";

    // Password information keys.
    static constexpr char kPasswordCribKey[] = "PasswordCrib";
    static constexpr char kUserNameKey[] = "UserName";
    static constexpr char kUserIDKey[] = "UserID";
    static constexpr char kSyncPasswordValidKey[] = "isSyncPasswordValid";
    // Device marks on the dictionaries read.
    static constexpr char kIsDeleted[] = "isDeleted";
    static constexpr char kIsModified[] = "isModified";
    static constexpr char kHasCustomFields[] = "hasCustomFields";
    static constexpr char kCustomTypeUID[] = "CustomTypeUID";

    KVLBlackBerryXMLParser();
    ~KVLBlackBerryXMLParser();
    KVLBlackBerryXMLParser(const KVLBlackBerryXMLParser&) = delete;
    KVLBlackBerryXMLParser& operator=(const KVLBlackBerryXMLParser&) = delete;

    // The format's shape: empty elements under the root, the most attributes
    // on one element being the 23 of "Record" (a few spare allowed).
    static constexpr int kMaxElementDepth = 2;
    static constexpr int kMaxAttributesPerElement = 32;

    // One linear pass over the whole document before anything is parsed or
    // any password asked: "" when it is complete (the root closed, no markup
    // cut short), well-formed in its markup (tags, quoted attribute values,
    // no DTD, no entity but XML's own), within the depth, attribute and
    // element caps, and for a device's file with "DBInfo" first and once;
    // else why not. The XML reader's own attribute checks grow with the
    // square of an element's attributes, so a hostile file must be refused
    // here first.
    static QString checkDocumentShape(QByteArrayView xml, bool deviceFile = false);

    // ---- Reading ----
    void setPasswordPrompt(BlackBerryPasswordPrompt* prompt) { mPrompt = prompt; }
    void setMaxFileBytes(qint64 bytes) { mMaxFileBytes = bytes; }
    // {"Categories", "Types", "Records"}; none when the file is missing, too
    // big, not well-formed, holds a DTD or an entity, or lacks a required
    // attribute (lastError() says which).
    std::optional<QVariantMap> ParseBBXmlFile(const QString& path);
    std::optional<QVariantMap> parseBytes(const QByteArray& xml);
    const QString& lastError() const { return mError; }

    const QVariantMap& passwordInfo() const { return mDBInfoDict; }
    bool isPassworEnabled() const;
    // Whether the password opens the file's password check text.
    bool validatePassword(const QString& password) const;

    // ---- Writing ----
    bool passwordEnabled() const { return mPasswordEnabled; }
    void setPasswordEnabled(bool enabled) { mPasswordEnabled = enabled; }
    void setPasswordString(const QString& password) { mPasswordString = password; }
    bool mIsFromSimulator() const { return mFromSimulator; }
    void setMIsFromSimulator(bool value) { mFromSimulator = value; }
    // The reply document of the snapshot, written in place of the file at the
    // path (atomically); false when it could not be written.
    bool readPlist(const QVariantMap& snapshot, const QString& path);
    QByteArray documentForSnapshot(const QVariantMap& snapshot);

    // ---- Attribute values ----
    // Upper-case hexadecimal of the cipher bytes, cut to whole blocks of the
    // text (the trailing block of zero padding dropped); empty for empty.
    static QString encryptedStringForString(const QString& text, const BlowfishWrapper& cipher);
    // None for text that is not hexadecimal or too long.
    static std::optional<QString> decriptedStringForString(const QString& hex, const BlowfishWrapper& cipher);

    // ---- Dates of "Field 10" ----
    // Device form "yyyy-MM-dd hh:mm:ss AM +0100", desktop form "yyyy-MM-dd HH:mm:ss +0100".
    static std::optional<QString> deviceDateToDesktop(const QString& text);
    static std::optional<QString> desktopDateToDevice(const QString& text);
    static bool isDesktopDate(const QString& text);

    // The platform's text-to-boolean rule.
    static bool textToBool(QStringView text);

private:
    friend class ServiceBlackBerryPasswordPrompt;
    class Reader;
    void reset();
    std::optional<QVariantMap> parse(const QByteArray& xml, bool deviceFile);
    void readDBInfo(const QVariantMap& attributes);
    void finishRecords();

    QVariantList mCategoryArray;
    QVariantList mTypeArray;
    QVariantList mRecordArray;
    QVariantList mCustomTypeArray;
    QVariantMap mDBInfoDict;
    bool mPasswordEnabled = false;
    std::unique_ptr<BlowfishWrapper> mBlowfishWrapper;
    QString mPasswordString;
    bool mFromSimulator = false;

    BlackBerryPasswordPrompt* mPrompt = nullptr;
    qint64 mMaxFileBytes = kDefaultMaxFileBytes;
    QString mError;
};

} // namespace kv
