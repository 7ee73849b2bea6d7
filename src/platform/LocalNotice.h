#pragma once
#include <QObject>
#include <QString>

namespace kv {

// In-process notices, delivered synchronously on the posting (main) thread.
inline constexpr char kNoticePreferenceChanged[] = "Kevrol Preference Changed Notification";

class LocalNoticeCenter : public QObject {
    Q_OBJECT
public:
    static LocalNoticeCenter& shared();

    // Observers connect to `posted` and compare the name.
    void post(const QString& name) { emit posted(name); }

signals:
    void posted(const QString& name);
};

} // namespace kv
