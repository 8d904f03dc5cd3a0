#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (shutdown, Ctrl+C, logout) reach the event loop as `received`
// instead of ending the process on the spot, so the program can end the way closing the window
// does. The handler only writes the signal's number into a socket pair, the one thing that is
// safe inside a signal handler; the event loop reads it. One instance at a time; the previous
// handlers are put back when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signal);

private:
    void readPending();
    QSocketNotifier* m_notifier = nullptr;
};
