#pragma once
// What the database service asks of the layers above it. The application
// sets real ones; the read-only browser build and the tests use none or fakes.
#include <QString>

namespace kv {

class KevrolinDataBaseWrapper;

// The shared event log.
class EventLogSink {
public:
    virtual ~EventLogSink() = default;
    // An empty user name stands for the current user.
    virtual void addLogEvent(const QString& event, const QString& description, const QString& action,
                             const QString& userName) = 0;
};

// Fills a newly created record file with the sample records (the exchange
// formats live above the service). Answers 0 or an error code; the service
// reloads its lists afterwards.
class SampleRecordsImporter {
public:
    virtual ~SampleRecordsImporter() = default;
    virtual int importSampleRecords(KevrolinDataBaseWrapper& service) = 0;
};

} // namespace kv
