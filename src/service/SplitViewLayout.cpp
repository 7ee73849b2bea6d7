#include "service/SplitViewLayout.h"

#include "service/MVUserDefaults.h"

#include <QRegularExpression>
#include <QVariantList>

namespace kv::SplitViewLayout {

QString rectToString(const QRectF& rect) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

QRectF rectFromString(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
    if (text.size() > 200)
        return {};
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return {};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = m.captured(i + 1).toDouble(&ok);
        if (!ok || !qIsFinite(v[i]))
            return {};
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

void saveLayoutPreferenceWithName(MVUserDefaults& defaults, const QString& name,
                                  const QList<QRectF>& paneFrames, const QList<bool>& collapsed) {
    QVariantList value;
    for (qsizetype i = 0; i < paneFrames.size(); ++i) {
        const bool isCollapsed = i < collapsed.size() && collapsed[i];
        value.append(rectToString(isCollapsed ? QRectF() : paneFrames[i]));
    }
    defaults.setObject(value, name);
}

std::optional<QList<QRectF>> restoreLayoutPreferenceFromName(const MVUserDefaults& defaults,
                                                             const QString& name,
                                                             const QList<QRectF>& currentFrames,
                                                             bool sideBySide) {
    const QVariant stored = defaults.valueForKey(name);
    if (stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList entries = stored.toList();
    QList<QRectF> frames = currentFrames;
    for (qsizetype i = 0; i < std::min(entries.size(), frames.size()); ++i) {
        QRectF rect = rectFromString(entries[i].toString());
        if (rect.width() <= 0 || rect.height() <= 0) {
            rect = frames[i];
            if (sideBySide)
                rect.setWidth(0);
            else
                rect.setHeight(0);
        }
        frames[i] = rect;
    }
    return frames;
}

} // namespace kv::SplitViewLayout
