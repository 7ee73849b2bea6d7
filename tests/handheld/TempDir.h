#pragma once
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kv::test {

// A private folder per test; all handheld files live inside it.
class TempDirTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return mDir.filePath(name); }
    QTemporaryDir mDir;
};

} // namespace kv::test
