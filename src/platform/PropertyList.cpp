#include "platform/PropertyList.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringList>
#include <QTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::PropertyList {

namespace {

// Deep enough for any settings file, shallow enough that recursion cannot exhaust the stack.
constexpr int kMaxDepth = 512;
// Preference, reminder and log files are small; this only stops a wrong path from eating memory.
constexpr qint64 kMaxFileSize = qint64(256) * 1024 * 1024;

const char* const kDoctype = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

bool isXmlSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QString trimmedXml(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isXmlSpace(text[begin]))
        ++begin;
    while (end > begin && isXmlSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The characters XML 1.0 can hold; anything else cannot be written back.
bool xmlCanCarry(const QString& text, char32_t* bad) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        const bool ok =
            c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
        if (!ok) {
            *bad = c;
            return false;
        }
    }
    return true;
}

bool parseInteger(const QString& text, qlonglong* out) {
    const QString t = trimmedXml(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i == t.size())
        return false;
    // Accumulate the magnitude unsigned so that the most negative value fits.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<qint64>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<qint64>::max());
    std::uint64_t magnitude = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        const auto digit = std::uint64_t(c - u'0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        *out = magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    else
        *out = qint64(magnitude);
    return true;
}

bool parseReal(const QString& text, double* out) {
    const QString t = trimmedXml(text);
    const QString lower = t.toLower();
    if (lower == u"nan" || lower == u"+nan" || lower == u"-nan") {
        *out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (lower == u"inf" || lower == u"+inf" || lower == u"infinity" || lower == u"+infinity") {
        *out = std::numeric_limits<double>::infinity();
        return true;
    }
    if (lower == u"-inf" || lower == u"-infinity") {
        *out = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double value = QLocale::c().toDouble(t, &ok);
    if (!ok)
        return false;
    *out = value;
    return true;
}

bool twoDigits(const QString& t, qsizetype at, int* out) {
    const char16_t a = t[at].unicode();
    const char16_t b = t[at + 1].unicode();
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
        return false;
    *out = (a - u'0') * 10 + (b - u'0');
    return true;
}

// Exactly "yyyy-MM-ddTHH:mm:ssZ", the only form the format defines.
bool parseDate(const QString& text, QDateTime* out) {
    const QString t = trimmedXml(text);
    if (t.size() != 20 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':' ||
        t[19] != u'Z')
        return false;
    int century = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!twoDigits(t, 0, &century) || !twoDigits(t, 2, &year) || !twoDigits(t, 5, &month) ||
        !twoDigits(t, 8, &day) || !twoDigits(t, 11, &hour) || !twoDigits(t, 14, &minute) ||
        !twoDigits(t, 17, &second))
        return false;
    const QDate date(century * 100 + year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return false;
    *out = QDateTime(date, time, Qt::UTC);
    return true;
}

bool isBase64Char(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/';
}

// Standard padded base64; whitespace anywhere is ignored.
bool parseData(const QString& text, QByteArray* out) {
    QByteArray compact;
    compact.reserve(text.size());
    qsizetype padding = 0;
    for (const QChar c : text) {
        if (isXmlSpace(c))
            continue;
        if (c == u'=') {
            ++padding;
        } else if (padding > 0 || !isBase64Char(c.unicode())) {
            return false;
        }
        compact.append(char(c.unicode()));
    }
    if (compact.size() % 4 != 0 || padding > 2)
        return false;
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::Base64Encoding |
                                                              QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return false;
    *out = std::move(result.decoded);
    return true;
}

class Reader {
public:
    explicit Reader(const QByteArray& xml) : m_xml(xml) {
        // The DTD check below refuses declared entities before any could be used; this is a second fence.
        m_xml.setEntityExpansionLimit(0);
    }

    QVariant run(QString* error) {
        QVariant root = readDocument();
        if (!root.isValid())
            fail(QStringLiteral("The property list could not be read."));
        if (m_xml.hasError()) {
            setError(error, QStringLiteral("line %1, column %2: %3")
                                .arg(m_xml.lineNumber())
                                .arg(m_xml.columnNumber())
                                .arg(m_xml.errorString()));
            return {};
        }
        return root;
    }

private:
    void fail(const QString& message) {
        if (!m_xml.hasError())
            m_xml.raiseError(message);
    }

    void unexpected() { fail(QStringLiteral("Unexpected %1.").arg(m_xml.tokenString())); }

    // The next token that carries structure: comments, processing instructions and whitespace between
    // elements are skipped, stray text is an error.
    QXmlStreamReader::TokenType nextStructural() {
        while (!m_xml.hasError()) {
            const auto token = m_xml.readNext();
            switch (token) {
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                continue;
            case QXmlStreamReader::Characters:
                if (m_xml.isWhitespace())
                    continue;
                fail(QStringLiteral("Unexpected text between elements."));
                return QXmlStreamReader::Invalid;
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("Entity references are not accepted."));
                return QXmlStreamReader::Invalid;
            default:
                return token;
            }
        }
        return QXmlStreamReader::Invalid;
    }

    void checkDoctype() {
        // Only a plain declaration naming "plist" is allowed: an internal subset could declare entities,
        // and those would be expanded.
        if (m_xml.dtdName() != u"plist")
            fail(QStringLiteral("The document type is not plist."));
        else if (m_xml.text().contains(u'[') || !m_xml.entityDeclarations().isEmpty() ||
                 !m_xml.notationDeclarations().isEmpty())
            fail(QStringLiteral("Document type declarations with an internal subset are not accepted."));
    }

    QVariant readDocument() {
        auto token = nextStructural();
        if (token == QXmlStreamReader::StartDocument)
            token = nextStructural();
        if (token == QXmlStreamReader::DTD) {
            checkDoctype();
            token = nextStructural();
        }
        if (m_xml.hasError())
            return {};
        if (token != QXmlStreamReader::StartElement || m_xml.qualifiedName() != u"plist") {
            fail(QStringLiteral("The document is not a property list."));
            return {};
        }
        token = nextStructural();
        if (token == QXmlStreamReader::EndElement) {
            fail(QStringLiteral("The property list holds no value."));
            return {};
        }
        if (token != QXmlStreamReader::StartElement) {
            unexpected();
            return {};
        }
        QVariant root = readValue(1);
        if (m_xml.hasError())
            return {};
        token = nextStructural();
        if (token == QXmlStreamReader::StartElement) {
            fail(QStringLiteral("The property list holds more than one value."));
            return {};
        }
        if (token != QXmlStreamReader::EndElement) {
            unexpected();
            return {};
        }
        token = nextStructural();
        if (m_xml.hasError())
            return {};
        if (token != QXmlStreamReader::EndDocument) {
            fail(QStringLiteral("Unexpected content after the property list."));
            return {};
        }
        return root;
    }

    // Text of a leaf element up to its end tag; the reader stands on the start tag.
    QString readText() {
        QString text;
        while (!m_xml.hasError()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Characters:
                text += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EndElement: {
                // Some declared encodings decode to text no XML file can hold (lone surrogates).
                char32_t bad = 0;
                if (!xmlCanCarry(text, &bad)) {
                    fail(QStringLiteral("The text holds U+%1, which XML cannot carry.")
                             .arg(uint(bad), 4, 16, QChar(u'0')));
                    break;
                }
                return text;
            }
            case QXmlStreamReader::EntityReference:
                fail(QStringLiteral("Entity references are not accepted."));
                break;
            case QXmlStreamReader::StartElement:
                fail(QStringLiteral("Unexpected element <%1> inside a value.").arg(m_xml.qualifiedName()));
                break;
            default:
                unexpected();
                break;
            }
        }
        return {};
    }

    QVariant readValue(int depth) {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("Values are nested deeper than %1 levels.").arg(kMaxDepth));
            return {};
        }
        const QString name = m_xml.qualifiedName().toString();
        if (name == u"dict")
            return readDict(depth);
        if (name == u"array")
            return readArray(depth);
        if (name == u"true" || name == u"false") {
            if (!trimmedXml(readText()).isEmpty())
                fail(QStringLiteral("<%1> must be empty.").arg(name));
            return m_xml.hasError() ? QVariant() : QVariant(name == u"true");
        }
        const bool known =
            name == u"string" || name == u"integer" || name == u"real" || name == u"date" || name == u"data";
        if (!known) {
            fail(QStringLiteral("Unknown element <%1>.").arg(name));
            return {};
        }
        const QString text = readText();
        if (m_xml.hasError())
            return {};
        if (name == u"string")
            return text;
        if (name == u"integer") {
            qlonglong value = 0;
            if (parseInteger(text, &value))
                return value;
            fail(QStringLiteral("Bad or out-of-range integer \"%1\".").arg(text.left(40)));
        } else if (name == u"real") {
            double value = 0;
            if (parseReal(text, &value))
                return value;
            fail(QStringLiteral("Bad real \"%1\".").arg(text.left(40)));
        } else if (name == u"date") {
            QDateTime value;
            if (parseDate(text, &value))
                return value;
            fail(QStringLiteral("Bad date \"%1\".").arg(text.left(40)));
        } else {
            QByteArray value;
            if (parseData(text, &value))
                return value;
            fail(QStringLiteral("Bad base64 data."));
        }
        return {};
    }

    QVariant readDict(int depth) {
        QVariantMap map;
        while (!m_xml.hasError()) {
            auto token = nextStructural();
            if (token == QXmlStreamReader::EndElement)
                return map;
            if (token != QXmlStreamReader::StartElement) {
                unexpected();
                break;
            }
            if (m_xml.qualifiedName() != u"key") {
                fail(
                    QStringLiteral("Expected <key> in a dictionary, found <%1>.").arg(m_xml.qualifiedName()));
                break;
            }
            const QString key = readText();
            if (m_xml.hasError())
                break;
            if (map.contains(key)) {
                fail(QStringLiteral("Duplicate key \"%1\".").arg(key));
                break;
            }
            token = nextStructural();
            if (token != QXmlStreamReader::StartElement) {
                fail(QStringLiteral("Key \"%1\" has no value.").arg(key));
                break;
            }
            if (m_xml.qualifiedName() == u"key") {
                fail(QStringLiteral("Key \"%1\" has no value.").arg(key));
                break;
            }
            QVariant value = readValue(depth + 1);
            if (m_xml.hasError())
                break;
            map.insert(key, std::move(value));
        }
        return {};
    }

    QVariant readArray(int depth) {
        QVariantList list;
        while (!m_xml.hasError()) {
            const auto token = nextStructural();
            if (token == QXmlStreamReader::EndElement)
                return list;
            if (token != QXmlStreamReader::StartElement) {
                unexpected();
                break;
            }
            QVariant value = readValue(depth + 1);
            if (m_xml.hasError())
                break;
            list.append(std::move(value));
        }
        return {};
    }

    QXmlStreamReader m_xml;
};

class Writer {
public:
    explicit Writer(QByteArray* out) : m_xml(out) {}

    bool run(const QVariant& root) {
        m_xml.writeStartDocument();
        m_xml.writeCharacters(QStringLiteral("\n"));
        m_xml.writeDTD(QLatin1StringView(kDoctype));
        m_xml.writeCharacters(QStringLiteral("\n"));
        m_xml.writeStartElement(QStringLiteral("plist"));
        m_xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        newline(0);
        if (!writeValue(root, 1, QString()))
            return false;
        newline(0);
        m_xml.writeEndElement();
        m_xml.writeEndDocument();
        if (m_xml.hasError())
            return fail(QStringLiteral("The XML writer failed."));
        return true;
    }

    QString error() const { return m_error; }

private:
    bool fail(const QString& message) {
        m_error = message;
        return false;
    }

    QString where(const QString& path) const {
        return path.isEmpty() ? QStringLiteral("the root") : QStringLiteral("\"%1\"").arg(path);
    }

    // Apple's layout: the root value sits at column 0 under <plist>, one tab per level below.
    void newline(int indent) { m_xml.writeCharacters(QStringLiteral("\n") + QString(indent, u'\t')); }

    // Carriage returns go out as references: a literal one would come back as a line feed.
    bool writeTextElement(const QString& tag, const QString& text, const QString& path) {
        char32_t bad = 0;
        if (!xmlCanCarry(text, &bad))
            return fail(QStringLiteral("The text at %1 holds U+%2, which XML cannot carry.")
                            .arg(where(path))
                            .arg(uint(bad), 4, 16, QChar(u'0')));
        m_xml.writeStartElement(tag);
        if (text.isEmpty())
            m_xml.writeCharacters(text); // <string></string> as usual, not <string/>
        const QStringList parts = text.split(u'\r');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                m_xml.writeEntityReference(QStringLiteral("#13"));
            if (!parts[i].isEmpty())
                m_xml.writeCharacters(parts[i]);
        }
        m_xml.writeEndElement();
        return true;
    }

    bool writeInteger(qlonglong value) {
        m_xml.writeTextElement(QStringLiteral("integer"), QString::number(value));
        return true;
    }

    bool writeReal(double value) {
        QString text;
        if (std::isnan(value))
            text = QStringLiteral("nan");
        else if (std::isinf(value))
            text = value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
        else if (value == 0 && std::signbit(value))
            text = QStringLiteral("-0"); // Qt drops the sign of negative zero
        else
            text = QString::number(value, 'g', QLocale::FloatingPointShortest);
        m_xml.writeTextElement(QStringLiteral("real"), text);
        return true;
    }

    bool writeDict(const QStringList& keys, const std::function<QVariant(const QString&)>& valueOf, int depth,
                   const QString& path) {
        if (keys.isEmpty()) {
            m_xml.writeEmptyElement(QStringLiteral("dict"));
            return true;
        }
        m_xml.writeStartElement(QStringLiteral("dict"));
        for (const QString& key : keys) {
            const QString childPath = path.isEmpty() ? key : path + u'/' + key;
            newline(depth);
            if (!writeTextElement(QStringLiteral("key"), key, childPath))
                return false;
            newline(depth);
            if (!writeValue(valueOf(key), depth + 1, childPath))
                return false;
        }
        newline(depth - 1);
        m_xml.writeEndElement();
        return true;
    }

    bool writeArray(const QVariantList& list, int depth, const QString& path) {
        if (list.isEmpty()) {
            m_xml.writeEmptyElement(QStringLiteral("array"));
            return true;
        }
        m_xml.writeStartElement(QStringLiteral("array"));
        for (qsizetype i = 0; i < list.size(); ++i) {
            newline(depth);
            const QString childPath = (path.isEmpty() ? QString() : path + u'/') + QString::number(i);
            if (!writeValue(list[i], depth + 1, childPath))
                return false;
        }
        newline(depth - 1);
        m_xml.writeEndElement();
        return true;
    }

    bool writeValue(const QVariant& value, int depth, const QString& path) {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("Values are nested deeper than %1 levels.").arg(kMaxDepth));
        switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            return writeDict(
                map.keys(), [&map](const QString& k) { return map.value(k); }, depth, path);
        }
        case QMetaType::QVariantHash: {
            const QVariantHash hash = value.toHash();
            QStringList keys = hash.keys();
            std::sort(keys.begin(), keys.end());
            return writeDict(
                keys, [&hash](const QString& k) { return hash.value(k); }, depth, path);
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            return writeArray(value.toList(), depth, path);
        case QMetaType::QString:
            return writeTextElement(QStringLiteral("string"), value.toString(), path);
        case QMetaType::Bool:
            m_xml.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            return true;
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return writeInteger(value.toLongLong());
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong v = value.toULongLong();
            if (v > qulonglong(std::numeric_limits<qlonglong>::max()))
                return fail(
                    QStringLiteral("The integer at %1 is too large for a property list.").arg(where(path)));
            return writeInteger(qlonglong(v));
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return writeReal(value.toDouble());
        case QMetaType::QDateTime: {
            QDateTime utc = value.toDateTime();
            if (!utc.isValid())
                return fail(QStringLiteral("The date at %1 is not valid.").arg(where(path)));
            utc = utc.toUTC();
            // The format holds whole seconds only.
            const int year = utc.date().year();
            if (year < 1 || year > 9999)
                return fail(
                    QStringLiteral("The date at %1 lies outside the years 1 to 9999.").arg(where(path)));
            m_xml.writeTextElement(QStringLiteral("date"),
                                   utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
            return true;
        }
        case QMetaType::QByteArray:
            m_xml.writeTextElement(QStringLiteral("data"),
                                   QString::fromLatin1(value.toByteArray().toBase64()));
            return true;
        default:
            return fail(
                QStringLiteral("The value at %1 has the type %2, which a property list cannot hold.")
                    .arg(where(path), QString::fromLatin1(value.isValid() ? value.typeName() : "none")));
        }
    }

    QXmlStreamWriter m_xml;
    QString m_error;
};

QString systemError(const QString& what, const QString& path, int code) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, qt_error_string(code));
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= std::size_t(n);
    }
    return true;
}

} // namespace

QVariant parse(const QByteArray& xml, QString* error) {
    return Reader(xml).run(error);
}

QByteArray serialize(const QVariant& root, QString* error) {
    QByteArray out;
    Writer writer(&out);
    if (!writer.run(root)) {
        setError(error, writer.error());
        return {};
    }
    return out;
}

QVariant readFile(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking so that a FIFO at the path cannot hang the caller; it is refused below anyway.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("Cannot open"), path, errno));
        return {};
    }
    QByteArray bytes;
    QString failure;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        failure = systemError(QStringLiteral("Cannot read"), path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        failure = QStringLiteral("\"%1\" is not a regular file.").arg(path);
    } else if (st.st_size > kMaxFileSize) {
        failure = QStringLiteral("\"%1\" is too large for a property list.").arg(path);
    } else {
        bytes.reserve(qsizetype(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failure = systemError(QStringLiteral("Cannot read"), path, errno);
                break;
            }
            if (n == 0)
                break;
            if (bytes.size() + n > kMaxFileSize) {
                failure = QStringLiteral("\"%1\" is too large for a property list.").arg(path);
                break;
            }
            bytes.append(buffer, qsizetype(n));
        }
    }
    ::close(fd);
    if (!failure.isEmpty()) {
        setError(error, failure);
        return {};
    }
    QString parseError;
    QVariant root = parse(bytes, &parseError);
    if (!root.isValid())
        setError(error, QStringLiteral("\"%1\", %2").arg(path, parseError));
    return root;
}

bool writeFile(const QString& path, const QVariant& root, QString* error) {
    QString serializeError;
    const QByteArray bytes = serialize(root, &serializeError);
    if (bytes.isEmpty()) {
        setError(error, serializeError);
        return false;
    }
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    if (fileName.isEmpty() || fileName == u"." || fileName == u"..") {
        setError(error, QStringLiteral("\"%1\" does not name a file.").arg(path));
        return false;
    }
    const QString folder = info.path();
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        setError(error, systemError(QStringLiteral("Cannot open the folder"), folder, errno));
        return false;
    }

    const QByteArray target = QFile::encodeName(fileName);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Keep the temporary name within NAME_MAX however long the target's name is.
        temporary =
            '.' + target.left(200) + ".tmp-" + QByteArray::number(QRandomGenerator::system()->generate(), 16);
        fd = ::openat(dirFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("Cannot create a temporary file in"), folder, errno));
        ::close(dirFd);
        return false;
    }

    QString failure;
    // The umask may have narrowed the mode; the file must end up exactly owner read/write.
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        failure = systemError(QStringLiteral("Cannot write"), path, errno);
    if (::close(fd) != 0 && failure.isEmpty())
        failure = systemError(QStringLiteral("Cannot write"), path, errno);
    if (failure.isEmpty() && ::renameat(dirFd, temporary.constData(), dirFd, target.constData()) != 0)
        failure = systemError(QStringLiteral("Cannot replace"), path, errno);
    if (!failure.isEmpty()) {
        ::unlinkat(dirFd, temporary.constData(), 0);
        ::close(dirFd);
        setError(error, failure);
        return false;
    }
    // Makes the rename itself durable. Some file systems cannot sync a folder; that is no failure.
    if (::fsync(dirFd) != 0 && errno != EINVAL)
        failure = systemError(QStringLiteral("Cannot sync the folder"), folder, errno);
    ::close(dirFd);
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

} // namespace kv::PropertyList
