/*
 * Turns a device's XML exchange file into maps of categories, types and records, and writes a
 * merged snapshot back as the same kind of XML. A read first checks the bytes of the whole
 * document, then lets the Reader fill the parser's arrays, and at the end ties records to their
 * types. The DBInfo element settles the password on the way, so it has to come before anything
 * enciphered. Writing relies on what the last read left behind: whether text is enciphered and
 * which date form the file used. The prompt at the end decides on the password for the
 * application.
 */
#include "sync/KVLBlackBerryXMLParser.h"

#include "core/SecureRandom.h"
#include "core/UID.h"
#include "handheld/KVLDataBase.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncWorkFolder.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace kv {

namespace {

// Type fields run from field1 to field10. The Mask attribute holds one bit for each, so the count
// must stay within the 16 bits the writer uses for it.
constexpr int kXMLFieldCount = 10;

QString str(const char* text) {
    return QString::fromLatin1(text);
}

// The characters are overwritten first because clear() alone would release the buffer with the
// text still in it.
void wipe(QString& text) {
    if (!text.isEmpty())
        SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

// Leading decimal digits like the C library's strtoll (saturating), reduced to the low 32 bits.
quint32 low32(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    qint64 value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits and gives the largest qint64, while an 8 saturates.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            saturated = true;
            break;
        }
        value = value * 10 + digit;
    }
    if (saturated)
        value = negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    else if (negative)
        value = -value;
    // The mask works on the two's complement form: 4294967297 becomes 1 and -1 becomes 4294967295.
    // Text without leading digits gives 0.
    return static_cast<quint32>(static_cast<quint64>(value) & 0xFFFFFFFFu);
}

// Reads the low 32 bits as a signed number, so "-1" passes through low32 as 0xFFFFFFFF and comes
// out as -1.
int intValue(QStringView text) {
    return static_cast<int>(low32(text));
}

QString numberText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Sixteen digits with leading zeros: 42 becomes 0000000000000042. low32 reads the number back,
// since the zeros do not change its value.
QString paddedDecimal(quint32 value) {
    return QStringLiteral("%1").arg(value, 16, 10, QLatin1Char('0'));
}

// Hours 1-12 and AM/PM; the offset is kept as written.
const QRegularExpression& deviceDatePattern() {
    // Built once, on the first call. The pattern fixes only the shape: month 13 or hour 45 still
    // match and are refused later in parseDate.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{2}):(\\d{2}) ([AaPp][Mm]) ([+-]\\d{4})$"));
    return pattern;
}

const QRegularExpression& desktopDatePattern() {
    // Lacks the AM/PM group, so the offset is group 7 here but group 8 in the device pattern.
    // parseDate relies on this numbering.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{2}):(\\d{2}) ([+-]\\d{4})$"));
    return pattern;
}

// Expects a sign and four digits, as the patterns capture them: "+0530" gives 5 hours and 30
// minutes. "+0560" and "-2400" are refused.
bool validOffset(QStringView offset) {
    const int hours = offset.mid(1, 2).toInt();
    const int minutes = offset.mid(3, 2).toInt();
    return hours <= 23 && minutes <= 59;
}

// The offset is copied, not applied, so changing between the two forms keeps the local time that
// was written.
QString formatDate(const QDate& date, const QTime& time, QStringView offset, bool twelveHour) {
    if (!twelveHour)
        return QStringLiteral("%1 %2 %3").arg(date.toString(u"yyyy-MM-dd"), time.toString(u"HH:mm:ss"), offset);
    // Hours 0 and 12 both print as 12: 00:05:09 becomes 12:05:09 AM and 13:05:09 becomes 01:05:09
    // PM.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1 %2:%3 %4 %5")
        .arg(date.toString(u"yyyy-MM-dd"))
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.toString(u"mm:ss"), time.hour() < 12 ? u"AM" : u"PM", offset);
}

struct ParsedDate {
    QDate date;
    QTime time;
    QString offset;
};

// Gives nothing unless the text has the requested form and names a real day and time. February 30
// matches the pattern but makes an invalid QDate.
std::optional<ParsedDate> parseDate(const QString& text, bool device) {
    const QRegularExpressionMatch m = (device ? deviceDatePattern() : desktopDatePattern()).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int hour = m.captured(4).toInt();
    if (device) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        const bool pm = m.captured(7).toUpper() == u"PM";
        // The remainder turns 12 into 0 before the PM half is added, so 12 AM is 0, 12 PM is 12
        // and 9 PM is 21.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    const QTime time(hour, m.captured(5).toInt(), m.captured(6).toInt());
    const QString offset = m.captured(device ? 8 : 7);
    if (!date.isValid() || !time.isValid() || !validOffset(offset))
        return std::nullopt;
    return ParsedDate{date, time, offset};
}

} // namespace

// ---- values ---------------------------------------------------------------------------

bool KVLBlackBerryXMLParser::textToBool(QStringView text) {
    // Skips blanks, one sign and leading zeros; the first character left decides. "1", "Yes",
    // "true" and "007" give true, while "0", "-0", "no" and empty text give false.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r'))
        ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (i < text.size() && text[i] == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// The result is upper-case hex. Empty text stays empty without being enciphered, and an empty
// result is also what a cipher failure gives.
QString KVLBlackBerryXMLParser::encryptedStringForString(const QString& text, const BlowfishWrapper& cipher) {
    if (text.isEmpty())
        return QString();
    QByteArray plain = BlowfishWrapper::textBytes(text);
    // Only the length of this plain copy is needed, so its content is overwritten right after.
    const qsizetype n = plain.size();
    SecureZero(plain.data(), static_cast<std::size_t>(plain.size()));
    const std::optional<QByteArray> bytes = cipher.encryptString(text);
    if (!bytes)
        return QString();
    // The field cipher pads with 1 to 8 zero bytes; a text of whole blocks is
    // written without the block of padding alone.
    const qsizetype kept = std::min<qsizetype>(bytes->size(), (n + 7) / 8 * 8);
    // A text of 8 bytes enciphers to 16, is cut back to 8 and gives 16 hex digits. A text of 5
    // bytes fills one padded block, which is kept whole.
    return QString::fromLatin1(bytes->left(kept).toHex().toUpper());
}

// An empty result differs from no result: the first is a field that was empty, the second is text
// that could not be deciphered, on which the Reader fails.
std::optional<QString> KVLBlackBerryXMLParser::decriptedStringForString(const QString& hex,
                                                                        const BlowfishWrapper& cipher) {
    if (hex.isEmpty())
        return QString();
    if (hex.size() % 2 != 0)
        return std::nullopt;
    // fromHex skips characters that are no hex digits, so without this loop damaged text would
    // decode to shorter, different bytes instead of being refused.
    for (const QChar c : hex)
        if (!c.isDigit() && !((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    std::optional<QString> text = cipher.decryptString(bytes);
    SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return text;
}

// Changes only the form: "2010-03-05 09:05:09 PM +0200" gives "2010-03-05 21:05:09 +0200". Text in
// another form, the empty text included, gives nothing.
std::optional<QString> KVLBlackBerryXMLParser::deviceDateToDesktop(const QString& text) {
    const std::optional<ParsedDate> parsed = parseDate(text, true);
    if (!parsed)
        return std::nullopt;
    return formatDate(parsed->date, parsed->time, parsed->offset, false);
}

std::optional<QString> KVLBlackBerryXMLParser::desktopDateToDevice(const QString& text) {
    const std::optional<ParsedDate> parsed = parseDate(text, false);
    if (!parsed)
        return std::nullopt;
    return formatDate(parsed->date, parsed->time, parsed->offset, true);
}

bool KVLBlackBerryXMLParser::isDesktopDate(const QString& text) {
    return parseDate(text, false).has_value();
}

// ---- object -----------------------------------------------------------------------------

KVLBlackBerryXMLParser::KVLBlackBerryXMLParser() : mBlowfishWrapper(std::make_unique<BlowfishWrapper>()) {}

// Freeing the string would leave the password's characters in memory, so they are overwritten
// first.
KVLBlackBerryXMLParser::~KVLBlackBerryXMLParser() {
    wipe(mPasswordString);
}

// Clears what a read builds up, so nothing of an earlier file shows in the next. The prompt, the
// size cap and mPasswordString are not touched and carry over.
void KVLBlackBerryXMLParser::reset() {
    mCategoryArray.clear();
    mTypeArray.clear();
    mRecordArray.clear();
    mCustomTypeArray.clear();
    mDBInfoDict.clear();
    mPasswordEnabled = false;
    // A fresh cipher, so that the key of an earlier file is not used on this one.
    mBlowfishWrapper = std::make_unique<BlowfishWrapper>();
    mFromSimulator = false;
    mError.clear();
}

// A file counts as protected when its DBInfo carried a crib that is not empty. Before DBInfo is
// read the answer is false.
bool KVLBlackBerryXMLParser::isPassworEnabled() const {
    return !mDBInfoDict.value(str(kPasswordCribKey)).toString().isEmpty();
}

// A wrong password shows either as a failed decipher or as text that differs from the known crib.
// The stored crib must still be the hex from the file, so this has to run before readDBInfo
// replaces it with plain text. The cipher is a local one, so trying a password leaves
// mBlowfishWrapper alone.
bool KVLBlackBerryXMLParser::validatePassword(const QString& password) const {
    const auto crib = mDBInfoDict.constFind(str(kPasswordCribKey));
    if (crib == mDBInfoDict.constEnd())
        return false;
    const BlowfishWrapper cipher(password);
    const std::optional<QString> text = decriptedStringForString(crib->toString(), cipher);
    return text && *text == QLatin1String(kPasswordCrib);
}

// ---- reading ----------------------------------------------------------------------------

class KVLBlackBerryXMLParser::Reader {
public:
    Reader(KVLBlackBerryXMLParser& parser, const QByteArray& xml) : mParser(parser), mXml(xml) {
        // Keeps Qt's reader from expanding declared entities. run() also fails on the document
        // type declaration that would define them.
        mXml.setEntityExpansionLimit(0);
    }

    // Stops at the first failure, which can leave the parser's arrays partly filled. parse returns
    // nothing in that case, so its caller gets no half-read snapshot.
    bool run() {
        while (!mXml.atEnd() && mFailure.isEmpty()) {
            switch (mXml.readNext()) {
            case QXmlStreamReader::DTD:
                fail(QStringLiteral("The exchange file carries a document type declaration."));
                break;
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("The exchange file uses an entity."));
                break;
            case QXmlStreamReader::StartElement:
                element();
                break;
            default:
                break;
            }
        }
        if (mFailure.isEmpty() && mXml.hasError())
            mFailure = QStringLiteral("The exchange file is not well-formed XML (line %1: %2).")
                           .arg(mXml.lineNumber())
                           .arg(mXml.errorString());
        mParser.mError = mFailure;
        return mFailure.isEmpty();
    }

private:
    // Handlers go on reading attributes after a failure, so only the first message is kept; later
    // ones would hide the cause.
    void fail(const QString& message) {
        if (mFailure.isEmpty())
            mFailure = message;
    }

    // A required text attribute; a missing one fails the read.
    QString text(const char* name) {
        const QString key = str(name);
        if (!mXml.attributes().hasAttribute(key)) {
            fail(QStringLiteral("An element \"%1\" lacks the attribute \"%2\".").arg(mXml.name(), key));
            return QString();
        }
        return mXml.attributes().value(key).toString();
    }

    QString secret(const char* name) {
        const QString value = text(name);
        // Text is deciphered only once readDBInfo has switched mPasswordEnabled on. Until then,
        // and after a failure, the value is returned as written.
        if (!mParser.mPasswordEnabled || !mFailure.isEmpty())
            return value;
        std::optional<QString> plain = decriptedStringForString(value, *mParser.mBlowfishWrapper);
        if (!plain) {
            fail(QStringLiteral("The attribute \"%1\" does not hold enciphered text.").arg(str(name)));
            return QString();
        }
        return *plain;
    }

    // A missing attribute reads as empty text, which the callers turn into 0 or false instead of
    // failing the read.
    QStringView optional(const char* name) const { return mXml.attributes().value(str(name)); }
    bool flag(const char* name) const { return textToBool(optional(name)); }

    // Elements are recognised by name at whatever depth they stand. The root and unknown names are
    // passed over, but their children are still visited.
    void element() {
        const QStringView name = mXml.name();
        if (name == u"DBInfo")
            dbInfo();
        else if (name == u"Category")
            category();
        else if (name == u"Type")
            mParser.mTypeArray.append(typeDictionary(true));
        else if (name == u"Record")
            record();
        else if (name == u"CustomType")
            customType();
    }

    // These values are read with text(), not secret(): the crib is what a password is tested
    // against, so it must arrive here still as hex.
    void dbInfo() {
        QVariantMap info{{str(kPasswordCribKey), text(kPasswordCribKey)},
                         {str(kUserNameKey), text(kUserNameKey)},
                         {str(kUserIDKey), text(kUserIDKey)}};
        const QString mailID = text("UserMailID");
        if (!mFailure.isEmpty())
            return;
        // Has to be stored before readDBInfo runs, because the password checks look the crib up in
        // this dictionary.
        mParser.mDBInfoDict = info;
        mParser.readDBInfo(QVariantMap{{QStringLiteral("UserMailID"), mailID}});
    }

    // Deleted categories, types and records are kept along with their flag; only deleted custom
    // types are left out.
    void category() {
        QVariantMap category{{QString(keys::kUID), text("UID")},
                             {QString(keys::kName), secret("Name")},
                             {str(kIsDeleted), flag("isDeleted")},
                             {QString(keys::kTimestamp), optional("TimeStamp").toDouble()}};
        if (mFailure.isEmpty())
            mParser.mCategoryArray.append(category);
    }

    QVariantMap typeDictionary(bool withStamp) {
        QVariantMap type;
        // Bit n-1 belongs to field n, so a Mask of 5 marks field1 and field3. A missing Mask reads
        // as 0 and marks none.
        const quint32 mask = low32(optional("Mask"));
        for (int n = 1; n <= kXMLFieldCount; ++n) {
            const QByteArray attribute = "field" + QByteArray::number(n);
            type.insert(keys::fieldKey(n), QVariantMap{{QString(keys::kFieldName), secret(attribute.constData())},
                                                       {QString(keys::kMask), ((mask >> (n - 1)) & 1u) != 0}});
        }
        type.insert(QString(keys::kUID), text("UID"));
        type.insert(QString(keys::kName), secret("Name"));
        type.insert(QString(keys::kIconID), intValue(optional("IconID")));
        type.insert(str(kIsDeleted), flag("isDeleted"));
        type.insert(str(kIsModified), flag("isModified"));
        if (withStamp)
            type.insert(QString(keys::kTimestamp), optional("TimeStamp").toDouble());
        return type;
    }

    // Stored under kCustomFields, the key finishRecords looks under. A record that names a deleted
    // custom type finds no match there and gets neither its icon nor its fields.
    void customType() {
        const QVariantMap custom = typeDictionary(false);
        if (mFailure.isEmpty() && !custom.value(str(kIsDeleted)).toBool())
            mParser.mCustomTypeArray.append(QVariantMap{{QString(keys::kCustomFields), custom}});
    }

    void record() {
        QVariantMap record;
        const QString attachmentName = text("AttachementName");
        const QString passKey = text("AttachmentPassKey");
        // An attachment needs both a name and a pass key; with either one empty the record gets no
        // attachment entry. The test uses the text as written, before anything is deciphered.
        if (!attachmentName.isEmpty() && !passKey.isEmpty())
            record.insert(QString(keys::kAttachment),
                          QVariantMap{{QString(keys::kAttachmentName), secret("AttachementName")},
                                      {QString(keys::kPasskey), secret("AttachmentPassKey")}});
        for (int n = 1; n <= 9; ++n) {
            const QByteArray attribute = "value" + QByteArray::number(n);
            record.insert(keys::fieldKey(n), secret(attribute.constData()));
        }
        const QString date = secret("value10");
        // Records hold their date in the 24-hour desktop form, whichever form the file used.
        std::optional<QString> desktop = deviceDateToDesktop(date);
        if (!desktop) {
            // A file in the desktop's own 24-hour form gets its answer in that form.
            mParser.mFromSimulator = true;
            // Formatting the parsed parts again pads them: "2010-3-5 9:05:00 +0200" becomes
            // "2010-03-05 09:05:00 +0200".
            if (const std::optional<ParsedDate> parsed = parseDate(date, false))
                desktop = formatDate(parsed->date, parsed->time, parsed->offset, false);
        }
        // Text in neither form becomes an empty date and does not fail the read.
        record.insert(QString(keys::kField10), desktop.value_or(QString()));
        record.insert(QString(keys::kCategoryUID), text("CategoryUID"));
        record.insert(QString(keys::kTypeUID), text("TypeUID"));
        record.insert(QString(keys::kNoteColumn), secret("Notes"));
        // Widened from an unsigned value, so an ID above 2147483647 stays positive.
        record.insert(QString(keys::kRecordUniqueID), qlonglong(low32(optional("dUID"))));
        record.insert(QString(keys::kPalmUID), qlonglong(low32(optional("PalmUID"))));
        record.insert(str(kIsDeleted), flag("isDeleted"));
        record.insert(str(kIsModified), flag("isModified"));
        record.insert(str(kHasCustomFields), flag("hasCustomFields"));
        record.insert(str(kCustomTypeUID), text("CustomTypeUID"));
        record.insert(QString(keys::kTimestamp), optional("TimeStamp").toDouble());
        if (mFailure.isEmpty())
            mParser.mRecordArray.append(record);
    }

    KVLBlackBerryXMLParser& mParser;
    QXmlStreamReader mXml;
    QString mFailure;
};

// Decides whether the sync password fits the file and, if it does, keys the cipher that secret()
// uses for the elements that follow. A refusal does not fail the read: mPasswordEnabled stays
// false, later text is taken as written, and the caller finds the outcome under
// kSyncPasswordValidKey.
void KVLBlackBerryXMLParser::readDBInfo(const QVariantMap& attributes) {
    const QString mailID = attributes.value(QStringLiteral("UserMailID")).toString();
    bool outcome = false;
    if (mPrompt) {
        outcome = mPrompt->askForPassword(*this, mailID);
    } else {
        // Without the application: the sync password already set decides.
        const QString password = KevrolinDataBaseWrapper::passwordForSync();
        // Passes when neither the file nor the desktop has a password; otherwise the password
        // already set must decipher the crib.
        outcome = (!isPassworEnabled() && password.isEmpty()) || validatePassword(password);
    }
    // Fetched anew, because a prompt may have set it in the meantime.
    QString password = KevrolinDataBaseWrapper::passwordForSync();
    if (outcome && !password.isEmpty()) {
        mPasswordEnabled = true;
        mBlowfishWrapper->setPassword(password);
        // From here on the dictionary holds the crib's plain text, no longer the hex from the
        // file.
        const std::optional<QString> crib =
            decriptedStringForString(mDBInfoDict.value(str(kPasswordCribKey)).toString(), *mBlowfishWrapper);
        mDBInfoDict.insert(str(kPasswordCribKey), crib.value_or(QString()));
    }
    wipe(password);
    mDBInfoDict.insert(str(kSyncPasswordValidKey), outcome);
}

// Runs after the whole file is read, because a record may stand before the type it names; the
// Writer itself puts CustomType elements after the records.
void KVLBlackBerryXMLParser::finishRecords() {
    for (QVariant& entry : mRecordArray) {
        QVariantMap record = entry.toMap();
        if (record.value(str(kHasCustomFields)).toBool()) {
            const QString uid = record.value(str(kCustomTypeUID)).toString();
            // This loop has no break, so of two custom types with the same UID the later one wins.
            // For plain types below, the first match is taken.
            for (const QVariant& custom : std::as_const(mCustomTypeArray)) {
                const QVariantMap fields = custom.toMap().value(QString(keys::kCustomFields)).toMap();
                if (fields.value(QString(keys::kUID)).toString() != uid)
                    continue;
                record.insert(QString(keys::kIconID), fields.value(QString(keys::kIconID)));
                record.insert(QString(keys::kCustomFields), fields);
            }
        } else {
            const QString uid = record.value(QString(keys::kTypeUID)).toString();
            for (const QVariant& type : std::as_const(mTypeArray))
                if (type.toMap().value(QString(keys::kUID)).toString() == uid) {
                    record.insert(QString(keys::kIconID), type.toMap().value(QString(keys::kIconID)));
                    break;
                }
        }
        // toMap() gave a copy, so the changed record has to be stored back into the array.
        entry = record;
    }
}

// Walks the bytes once without building any element and returns an empty string for a document it
// accepts, otherwise the message to report. With deviceFile set, DBInfo must also be the first
// child of the root and appear there once.
QString KVLBlackBerryXMLParser::checkDocumentShape(QByteArrayView xml, bool deviceFile) {
    // Far above what a phone holds (records of a few dozen attributes).
    constexpr qint64 kMaxElements = 1000000;
    const QString cutShort = QStringLiteral("The exchange file is cut short.");
    const QString malformed = QStringLiteral("The exchange file is not well-formed XML (at byte %1).");
    const qsizetype n = xml.size();
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Names stop at white space and markup; the reader checks their characters afterwards.
    const auto nameChar = [&](char c) {
        return !space(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' &&
               c != '&' && c != '?' && c != '!';
    };
    // The end of a construct, or -1 when the file ends inside it.
    const auto after = [&](qsizetype from, QByteArrayView end) {
        const qsizetype at = xml.indexOf(end, from);
        return at < 0 ? qsizetype(-1) : at + end.size();
    };
    // A reference at `at` ('&'): only the predefined ones and characters; the
    // position after it, -1 when cut short, -2 for an entity.
    const auto reference = [&](qsizetype at) -> qsizetype {
        // Only the next 12 bytes are searched for the semicolon. If none is found and the file
        // ends within them, it may have been cut, hence -1; if more bytes follow, this is no
        // permitted reference, hence -2.
        constexpr qsizetype kLongest = 12; // "&#x10FFFF;" and a little
        const qsizetype found = xml.sliced(at, std::min(kLongest, n - at)).indexOf(';');
        if (found < 0)
            return n - at > kLongest ? -2 : -1;
        // For "&amp;" at byte 20 the semicolon is at 24 and the result is 25, the position after
        // it.
        const qsizetype semi = at + found;
        const QByteArrayView name = xml.sliced(at + 1, semi - at - 1);
        if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos")
            return semi + 1;
        // Character references in decimal or hex, such as "&#65;" and "&#x41;". "&#x;" has no
        // digits and falls through to -2.
        if (name.size() >= 2 && name.size() <= 10 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const QByteArrayView digits = name.sliced(hex ? 2 : 1);
            bool ok = !digits.isEmpty();
            for (const char c : digits)
                ok = ok && (std::isdigit(static_cast<unsigned char>(c)) ||
                            (hex && std::isxdigit(static_cast<unsigned char>(c))));
            if (ok)
                return semi + 1;
        }
        return -2;
    };
    const QString entity = QStringLiteral("The exchange file uses an entity.");

    qsizetype i = 0;
    // The names are views into xml, not copies. depth counts the entries in use, so open[depth -
    // 1] is the innermost open element.
    QByteArrayView open[kMaxElementDepth]; // names of the open elements
    int depth = 0;
    bool rootSeen = false;
    bool rootClosed = false;
    bool dbInfo = false;
    qint64 elements = 0;
    while (i < n) {
        const qsizetype tag = xml.indexOf('<', i);
        // Text up to the next markup: references only of the kinds XML defines without a DTD.
        const QByteArrayView text = xml.sliced(i, (tag < 0 ? n : tag) - i);
        for (qsizetype amp = text.indexOf('&'); amp >= 0; amp = text.indexOf('&', amp + 1)) {
            const qsizetype end = reference(i + amp);
            if (end == -2)
                return entity;
            if (end < 0)
                return cutShort;
        }
        if (tag < 0)
            break; // only text (or white space) remains
        const QByteArrayView rest = xml.sliced(tag);
        qsizetype next = -1;
        // Comments and CDATA sections also begin with "<!", so they must be tested before the
        // general "<!" case, which refuses what is left. Each of these constructs is stepped over
        // whole, so an ampersand inside one is not tested as a reference.
        if (rest.startsWith("<?")) {
            next = after(tag + 2, "?>");
        } else if (rest.startsWith("<!--")) {
            next = after(tag + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            next = after(tag + 9, "]]>");
        } else if (rest.startsWith("<!")) {
            return QStringLiteral("The exchange file carries a document type declaration.");
        } else if (rest.startsWith("</")) {
            qsizetype k = tag + 2;
            while (k < n && nameChar(xml[k]))
                ++k;
            const QByteArrayView name = xml.sliced(tag + 2, k - tag - 2);
            while (k < n && space(xml[k]))
                ++k;
            if (k >= n)
                return cutShort;
            if (xml[k] != '>')
                return malformed.arg(k);
            if (depth == 0)
                return QStringLiteral("The exchange file closes an element it never opened.");
            // Only the innermost open element may be closed, so an outer one cannot end before
            // those inside it.
            if (open[depth - 1] != name)
                return malformed.arg(tag);
            if (--depth == 0)
                rootClosed = true;
            next = k + 1;
        } else {
            // A start tag: its name, then name="value" pairs, each value quoted.
            qsizetype k = tag + 1;
            while (k < n && nameChar(xml[k]))
                ++k;
            const QByteArrayView name = xml.sliced(tag + 1, k - tag - 1);
            // When k has reached n, the file ended inside the name. The loop below then reports it
            // as cut short, not as malformed.
            if (k < n && name.isEmpty())
                return malformed.arg(tag);
            int attributes = 0;
            bool selfClosed = false;
            for (;;) {
                const qsizetype before = k;
                while (k < n && space(xml[k]))
                    ++k;
                if (k >= n)
                    return cutShort;
                if (xml[k] == '>')
                    break;
                if (xml[k] == '/') {
                    if (k + 1 >= n)
                        return cutShort;
                    if (xml[k + 1] != '>')
                        return malformed.arg(k);
                    selfClosed = true;
                    // Moves to the '>' so that next = k + 1 below fits both kinds of start tag.
                    ++k;
                    break;
                }
                // Attributes are set apart by white space.
                if (k == before)
                    return malformed.arg(k);
                const qsizetype nameStart = k;
                while (k < n && nameChar(xml[k]))
                    ++k;
                if (k < n && k == nameStart)
                    return malformed.arg(k);
                while (k < n && space(xml[k]))
                    ++k;
                if (k < n && xml[k] != '=')
                    return malformed.arg(k);
                // If the attribute name ran to the end of the file, k is already n and goes one
                // past it here. The test that follows returns before xml[k] is read.
                ++k;
                while (k < n && space(xml[k]))
                    ++k;
                if (k >= n)
                    return cutShort;
                const char quote = xml[k];
                if (quote != '"' && quote != '\'')
                    return malformed.arg(k);
                // A value may hold '>' and the other kind of quote, so only the matching quote
                // ends it.
                const qsizetype close = xml.indexOf(quote, k + 1);
                if (close < 0)
                    return cutShort;
                const QByteArrayView value = xml.sliced(k + 1, close - k - 1);
                if (value.contains('<'))
                    return malformed.arg(k);
                for (qsizetype amp = value.indexOf('&'); amp >= 0; amp = value.indexOf('&', amp + 1)) {
                    const qsizetype end = reference(k + 1 + amp);
                    // The closing quote has been found, so an unfinished reference here cannot
                    // come from a cut file; -1 and -2 are both reported as an entity.
                    if (end < 0 || end > close)
                        return entity;
                }
                k = close + 1;
                if (++attributes > kMaxAttributesPerElement)
                    return QStringLiteral("An element of the exchange file has more than %1 attributes.")
                        .arg(kMaxAttributesPerElement);
            }
            next = k + 1;
            if (depth == 0) {
                // A start tag at depth 0 after the root was closed would be a second root.
                if (rootClosed)
                    return malformed.arg(tag);
                rootSeen = true;
            }
            // Must stay ahead of the store into open[] below, which it keeps inside the array. A
            // self-closing element counts as a level here too.
            if (depth + 1 > kMaxElementDepth)
                return QStringLiteral("The exchange file nests elements deeper than its format allows.");
            if (++elements > kMaxElements)
                return QStringLiteral("The exchange file holds too many elements.");
            // A device's password information comes first, once: nothing is
            // enciphered before its crib is known.
            if (deviceFile && depth == 1) {
                // depth still counts the parents only, so at depth 1 this element is a direct
                // child of the root.
                if (name == "DBInfo") {
                    if (dbInfo)
                        return QStringLiteral("The exchange file holds \"DBInfo\" twice.");
                    dbInfo = true;
                } else if (!dbInfo) {
                    return QStringLiteral("\"DBInfo\" does not come first in the exchange file.");
                }
            }
            if (!selfClosed)
                open[depth++] = name;
            else if (depth == 0)
                rootClosed = true;
        }
        // Left negative by a processing instruction, comment or CDATA section without an end; the
        // branches for tags have returned by themselves.
        if (next < 0)
            return cutShort;
        i = next;
    }
    // An empty file, or one with nothing but a prolog, never reached a root. Elements still open
    // mean that the end is missing.
    if (!rootSeen || depth != 0)
        return cutShort;
    // Reached when the root has no child elements, since a first child other than DBInfo was
    // refused above.
    if (deviceFile && !dbInfo)
        return QStringLiteral("The exchange file lacks \"DBInfo\".");
    return QString();
}

// For XML already in memory; it need not contain DBInfo, but one that is present is handled as in
// a file.
std::optional<QVariantMap> KVLBlackBerryXMLParser::parseBytes(const QByteArray& xml) {
    return parse(xml, false);
}

// The returned map holds categories, types and records. Custom types are already merged into the
// records by then, and the DBInfo values stay in mDBInfoDict.
std::optional<QVariantMap> KVLBlackBerryXMLParser::parse(const QByteArray& xml, bool deviceFile) {
    reset();
    if (xml.size() > mMaxFileBytes) {
        mError = QStringLiteral("The exchange file is larger than %1 bytes.").arg(mMaxFileBytes);
        return std::nullopt;
    }
    // The whole file is checked in one pass before "DBInfo" can ask for a
    // password and before a single record is built.
    if (const QString shape = checkDocumentShape(xml, deviceFile); !shape.isEmpty()) {
        mError = shape;
        return std::nullopt;
    }
    Reader reader(*this, xml);
    if (!reader.run())
        return std::nullopt;
    finishRecords();
    return QVariantMap{{QString(keys::kCategories), mCategoryArray},
                       {QString(keys::kTypes), mTypeArray},
                       {QString(keys::kRecords), mRecordArray}};
}

// The read asks for one byte more than the known size, so a file that stood at the cap and then
// grew is caught by the size test in parse. With a cap of 100 bytes, 101 would come back and be
// refused.
std::optional<QVariantMap> KVLBlackBerryXMLParser::ParseBBXmlFile(const QString& path) {
    // Done before the file is opened, so that a file that cannot be read leaves no results of the
    // previous one behind.
    reset();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        mError = QStringLiteral("The exchange file cannot be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    // Refused before a byte is parsed.
    if (file.size() > mMaxFileBytes) {
        mError = QStringLiteral("The exchange file is larger than %1 bytes.").arg(mMaxFileBytes);
        return std::nullopt;
    }
    // A buffer of what the file holds, not of the cap (64 MiB); a file that
    // grew since is cut and then fails as incomplete.
    const QByteArray xml = file.read(std::min<qint64>(file.size(), mMaxFileBytes) + 1);
    // A device's file (read with a prompt) must also bring its password information first.
    return parse(xml, mPrompt != nullptr);
}

// ---- writing ----------------------------------------------------------------------------

namespace {

class Writer {
public:
    // The writer keeps a reference to the cipher and a pointer to the output, so both must outlive
    // it.
    Writer(QByteArray* out, const BlowfishWrapper& cipher, bool encrypt, bool twentyFourHour)
        : mXml(out), mCipher(cipher), mEncrypt(encrypt), mTwentyFourHour(twentyFourHour) {
        mXml.setAutoFormatting(true);
        mXml.setAutoFormattingIndent(2);
    }

    void document(const QVariantMap& snapshot) {
        mXml.writeStartDocument();
        mXml.writeStartElement(str(KVLBlackBerryXMLParser::kRootElement));
        mXml.writeAttribute(QStringLiteral("dbversion"), str(KVLBlackBerryXMLParser::kDBVersion));
        if (snapshot.contains(keys::kCategories))
            for (const QVariant& c : snapshot.value(keys::kCategories).toList())
                category(c.toMap());
        if (snapshot.contains(keys::kTypes))
            for (const QVariant& t : snapshot.value(keys::kTypes).toList())
                type(t.toMap());
        if (snapshot.contains(keys::kRecords)) {
            // Collected while the records are written, because the CustomType elements follow the
            // last record. Each entry pairs the UID given to the record with the record's map.
            QList<std::pair<QString, QVariantMap>> customTypes;
            for (const QVariant& r : snapshot.value(keys::kRecords).toList())
                record(r.toMap(), customTypes);
            for (const auto& [uid, item] : customTypes)
                customType(uid, item);
        }
        mXml.writeEndElement();
        mXml.writeEndDocument();
    }

private:
    QString secret(const QString& text) const {
        return mEncrypt ? KVLBlackBerryXMLParser::encryptedStringForString(text, mCipher) : text;
    }

    // Counterpart of typeDictionary: flags on fields 1 and 3 give 1 | 4, written as Mask 5. field1
    // to field10 are written even when empty, because the Reader fails on a missing one.
    void fields(const QVariantMap& holder) {
        quint16 mask = 0;
        for (int n = 1; n <= kXMLFieldCount; ++n) {
            const QVariantMap field = holder.value(keys::fieldKey(n)).toMap();
            mXml.writeAttribute(QStringLiteral("field%1").arg(n), secret(field.value(keys::kFieldName).toString()));
            if (field.value(keys::kMask).toBool())
                mask |= static_cast<quint16>(1u << (n - 1));
        }
        mXml.writeAttribute(QStringLiteral("Mask"), QString::number(mask));
    }

    // Neither this nor type() writes isDeleted; when the file is read back, the missing attribute
    // counts as false.
    void category(const QVariantMap& c) {
        mXml.writeEmptyElement(QStringLiteral("Category"));
        mXml.writeAttribute(QStringLiteral("Name"), secret(c.value(keys::kName).toString()));
        mXml.writeAttribute(QStringLiteral("UID"), c.value(keys::kUID).toString());
        mXml.writeAttribute(QStringLiteral("TimeStamp"), numberText(c.value(keys::kTimestamp).toDouble()));
    }

    void type(const QVariantMap& t) {
        mXml.writeEmptyElement(QStringLiteral("Type"));
        mXml.writeAttribute(QStringLiteral("UID"), t.value(keys::kUID).toString());
        mXml.writeAttribute(QStringLiteral("Name"), secret(t.value(keys::kName).toString()));
        mXml.writeAttribute(QStringLiteral("IconID"), QString::number(t.value(keys::kIconID).toInt()));
        mXml.writeAttribute(QStringLiteral("TimeStamp"), numberText(t.value(keys::kTimestamp).toDouble()));
        fields(t);
    }

    // Text that is no valid desktop date is written as empty. Otherwise 21:05:09 is kept as it is
    // for a file that used the 24-hour form and becomes 09:05:09 PM for a device.
    QString date(const QString& desktop) const {
        if (!KVLBlackBerryXMLParser::isDesktopDate(desktop))
            return QString();
        if (mTwentyFourHour)
            return desktop;
        return KVLBlackBerryXMLParser::desktopDateToDevice(desktop).value_or(QString());
    }

    void record(const QVariantMap& r, QList<std::pair<QString, QVariantMap>>& customTypes) {
        mXml.writeEmptyElement(QStringLiteral("Record"));
        mXml.writeAttribute(QStringLiteral("UID"), QString());
        mXml.writeAttribute(QStringLiteral("TimeStamp"), numberText(r.value(keys::kTimestamp).toDouble()));
        for (int n = 1; n <= 9; ++n)
            mXml.writeAttribute(QStringLiteral("value%1").arg(n), secret(r.value(keys::fieldKey(n)).toString()));
        mXml.writeAttribute(QStringLiteral("value10"), secret(date(r.value(keys::kField10).toString())));
        mXml.writeAttribute(QStringLiteral("CategoryUID"), r.value(keys::kCategoryUID).toString());
        mXml.writeAttribute(QStringLiteral("Notes"), secret(r.value(keys::kNoteColumn).toString()));
        // Reduced to 32 bits before padding: -1 is written as 0000004294967295, which the Reader
        // takes back as 4294967295.
        mXml.writeAttribute(QStringLiteral("PalmUID"),
                            paddedDecimal(static_cast<quint32>(r.value(keys::kPalmUID).toLongLong())));
        mXml.writeAttribute(QStringLiteral("dUID"), paddedDecimal(syncvalues::recordIDOf(r)));
        mXml.writeAttribute(QStringLiteral("TypeUID"), r.value(keys::kTypeUID).toString());
        // Without an attachment this map is empty and both attributes come out empty, which the
        // Reader takes as no attachment.
        const QVariantMap attachment = r.value(keys::kAttachment).toMap();
        mXml.writeAttribute(QStringLiteral("AttachementName"),
                            secret(attachment.value(keys::kAttachmentName).toString()));
        mXml.writeAttribute(QStringLiteral("AttachmentPassKey"), secret(attachment.value(keys::kPasskey).toString()));
        const bool custom = r.contains(keys::kCustomFields);
        mXml.writeAttribute(QStringLiteral("hasCustomFields"), custom ? QStringLiteral("1") : QStringLiteral("0"));
        QString customUID;
        if (custom) {
            // This UID serves to link the record with its CustomType element inside one document.
            // It is created anew on every write, so two documents made from the same snapshot
            // differ in it.
            UID uid{};
            UID_Create(uid);
            customUID = QString::fromStdString(UID_ToString(uid));
            customTypes.append({customUID, r});
        }
        mXml.writeAttribute(QStringLiteral("CustomTypeUID"), customUID);
    }

    // r is the whole record: the name and icon are its own, while the field names and mask come
    // from its kCustomFields map.
    void customType(const QString& uid, const QVariantMap& r) {
        mXml.writeEmptyElement(QStringLiteral("CustomType"));
        mXml.writeAttribute(QStringLiteral("UID"), uid);
        mXml.writeAttribute(QStringLiteral("Name"), secret(r.value(keys::kName).toString()));
        mXml.writeAttribute(QStringLiteral("IconID"), QString::number(r.value(keys::kIconID).toInt()));
        fields(r.value(keys::kCustomFields).toMap());
    }

    QXmlStreamWriter mXml;
    const BlowfishWrapper& mCipher;
    bool mEncrypt;
    bool mTwentyFourHour;
};

} // namespace

// mPasswordEnabled decides whether text is enciphered and mFromSimulator which date form is
// written, both as the last read left them. The key comes from mPasswordString, not from the
// cipher used for reading, so it must hold the password by then.
QByteArray KVLBlackBerryXMLParser::documentForSnapshot(const QVariantMap& snapshot) {
    const BlowfishWrapper cipher(mPasswordString);
    QByteArray out;
    Writer writer(&out, cipher, mPasswordEnabled, mFromSimulator);
    writer.document(snapshot);
    return out;
}

// Writes the reply file. QSaveFile collects the content in a temporary file and moves it to the
// path on commit, so a failed write leaves an existing file there as it was.
bool KVLBlackBerryXMLParser::readPlist(const QVariantMap& snapshot, const QString& path) {
    const QByteArray document = documentForSnapshot(snapshot);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        mError = QStringLiteral("The reply file cannot be written: %1").arg(file.errorString());
        return false;
    }
    // Set before the content is written, so the document does not lie in a file with wider rights
    // first.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure like a failed commit. Without a commit, QSaveFile discards
    // the temporary file when it is destroyed.
    if (file.write(document) != document.size() || !file.commit()) {
        mError = QStringLiteral("The reply file cannot be written: %1").arg(file.errorString());
        return false;
    }
    return true;
}

// ---- the application's prompt -------------------------------------------------------------

bool ServiceBlackBerryPasswordPrompt::askForPassword(KVLBlackBerryXMLParser& parser, const QString& userMailID) {
    // Forgets the password of an earlier sync first, so that an early return below leaves
    // readDBInfo none to use.
    KevrolinDataBaseWrapper::clearSyncPassword();
    KevrolinDataBaseWrapper* service = mHooks.service;
    if (!service)
        return false;
    // Stored ahead of the checks; showPasswordPanel reads the name back from the service.
    service->setMBlackBerryUserName(userMailID);
    // A name that cannot be a user ends the sync before anyone is asked anything.
    if (!isSafeDeviceUserName(userMailID))
        return false;
    // The desktop's default user is not shown a panel: the master password becomes the sync
    // password, and readDBInfo picks it up from there after the return.
    if (service->getDefaultUser() == userMailID) {
        QString master = mHooks.masterPassword ? mHooks.masterPassword() : QString();
        KevrolinDataBaseWrapper::savePasswordForSync(master);
        wipe(master);
        QString password = KevrolinDataBaseWrapper::passwordForSync();
        bool outcome = true;
        // Acceptance without a check needs all three to be absent: the file's crib, the master
        // password and a password on the desktop database. Any one of them means that the password
        // must decipher the crib.
        if (parser.isPassworEnabled() || !password.isEmpty() || service->hasPasswordDB())
            outcome = parser.validatePassword(password);
        wipe(password);
        return outcome;
    }
    return showPasswordPanel(parser);
}

// Handles a device user other than the desktop's default one. The caller has already made sure
// that mHooks.service is set. A missing or declined panel counts as a refusal.
bool ServiceBlackBerryPasswordPrompt::showPasswordPanel(KVLBlackBerryXMLParser& parser) {
    bool accepted = false;
    if (mHooks.showSyncPasswordPanelForNewUser)
        accepted = mHooks.showSyncPasswordPanelForNewUser();
    if (!accepted)
        return false;
    KevrolinDataBaseWrapper& service = *mHooks.service;
    // The device user's own record file, when he has one.
    bool fileHasPassword = false;
    const QString path = service.recordFilePathForUser(service.mBlackBerryUserName());
    if (!path.isEmpty() && QFile::exists(path)) {
        // Opened only to ask whether that file has a password, and released at the end of this
        // block.
        const std::unique_ptr<KevrolinDataBaseWrapper> other = DatabaseSync::initWithFilePath(path);
        fileHasPassword = other && other->hasPasswordDB();
    }
    QString password = KevrolinDataBaseWrapper::passwordForSync();
    // If the device sent no crib and no password was entered, but the user's desktop file has one,
    // the first condition fails and the empty password still has to decipher the crib.
    const bool outcome =
        (!parser.isPassworEnabled() && password.isEmpty() && !fileHasPassword) || parser.validatePassword(password);
    wipe(password);
    return outcome;
}

} // namespace kv
