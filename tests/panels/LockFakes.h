#pragma once
// A lock-panel service fake: users with passwords, failure counts and hints in
// memory, the record file on disk.
#include "panels/lock/LockSession.h"

#include <QFile>
#include <QMap>

#include <vector>

namespace kv::test {

struct FakeLockServices : LockServices {
    QMap<QString, QString> passwords{{"anna", "secret"}, {"ben", ""}};
    QMap<QString, int> failures;
    QMap<QString, bool> patternUser;
    QMap<QString, QString> recordFiles;
    std::optional<int> hintQuestion;
    QString hintAnswerText = "rex";
    QString hintText = "100% my dog";
    QString current;
    std::optional<QString> masterPassword = QString("held");
    bool sound = false;
    int soundsPlayed = 0;
    bool sampleRecords = false;
    std::vector<QString> events;
    std::vector<QString> alerts;

    void setCurrentUser(const QString& u) override { current = u; }
    bool isPasswordEnabled(const QString& u) override { return !passwords.value(u).isEmpty(); }
    bool validatePassword(const QString& u, const QString& p) override {
        return !p.isEmpty() && passwords.value(u) == p;
    }
    int failureCount(const QString& u) override { return failures.value(u); }
    void setFailureCount(int c, const QString& u) override { failures[u] = c; }
    bool passwordTypePattern(const QString& u) override { return patternUser.value(u); }
    void setPasswordTypePattern(bool p, const QString& u) override { patternUser[u] = p; }
    std::optional<int> hintQuestionNumber(const QString&) override { return hintQuestion; }
    bool validateHintAnswer(const QString&, const QString& a, int q) override {
        return hintQuestion && q == *hintQuestion && a == hintAnswerText;
    }
    QString hintUsingAnswer(const QString&, const QString& a) override {
        return a == hintAnswerText || a == builtInHintAnswer() ? hintText : QString();
    }
    QString builtInHintAnswer() override { return "built-in"; }
    std::optional<QString> recordFilePath(const QString& u) override {
        if (!recordFiles.contains(u))
            return std::nullopt;
        return recordFiles.value(u);
    }
    void setInstallSampleRecords(bool i) override { sampleRecords = i; }
    void savePasswordForSync(const QString&) override {}
    void setMPassword(const std::optional<QString>& p) override { masterPassword = p; }
    bool playSoundOnLockAndUnlock() override { return sound; }
    void playLockSound() override { ++soundsPlayed; }
    void logEvent(const QString& e, const QString&) override { events.push_back(e); }
    void alert(const QString& title, const QString& message) override {
        alerts.push_back(title + ": " + message);
    }
    bool removeFile(const QString& path) override { return QFile::remove(path); }
};

} // namespace kv::test
