#pragma once
// The browser plug-in's own settings (the lock time), kept apart from the
// application's preferences: "com.morrowvale.safarikevrolin.plist" in the
// configuration folder, replaced whole on every change.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace kv {

class PluginDefaults {
public:
    virtual ~PluginDefaults() = default;
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
};

class PluginDefaultsFile : public PluginDefaults {
public:
    // Empty: "$XDG_CONFIG_HOME/kevrolin/com.morrowvale.safarikevrolin.plist".
    explicit PluginDefaultsFile(QString path = QString());
    static QString defaultPath();
    const QString& path() const { return mPath; }

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;

private:
    QString mPath;
};

class PluginDefaultsInMemory : public PluginDefaults {
public:
    QVariant value(const QString& key) const override { return mValues.value(key); }
    void setValue(const QString& key, const QVariant& value) override { mValues.insert(key, value); }

private:
    QVariantMap mValues;
};

} // namespace kv
