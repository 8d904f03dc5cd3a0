// Preloaded into the real application by the benchmark. Prints the monotonic clock when the
// first main window has been painted, then again when the chats are painted (the chat list
// holds all the file's chats, QUILLET_FIRST_PAINT_PROBE_CHATS of them when given, else any,
// and both it and the conversation have been painted since), with the longest gap of a
// 1 ms timer between the two, and ends the process. Inert unless QUILLET_FIRST_PAINT_PROBE is
// set; QUILLET_FIRST_PAINT_PROBE_GAPS also prints each gap over 2 ms to stderr.
#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QListView>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool within(const QObject* child, const QObject* ancestor) {
    for (const QObject* o = child; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}

class Probe : public QObject {
public:
    Probe() {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(1);
        QObject::connect(&m_beat, &QTimer::timeout, this, [this] { beat(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || m_done)
            return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        // The key prompt may open first; the main window is what counts.
        if (!window->isVisible() || qobject_cast<QDialog*>(window))
            return false;
        if (!m_window) {
            m_window = window;
            // Runs once the whole paint pass of this window has finished.
            QTimer::singleShot(0, this, [this] {
                std::printf("quillet-first-paint-ns %lld\n", nowNs());
                std::fflush(stdout);
                m_last = nowNs();
                m_beat.start();
            });
        }
        if (window != m_window)
            return false;
        auto* list = window->findChild<QListView*>();
        if (!list || !list->model())
            return false;
        const int rows = list->model()->rowCount();
        if (rows == 0 || (m_chats > 0 && rows < m_chats))
            return false;
        if (within(watched, list))
            m_listPainted = true;
        else if (isConversation(watched))
            m_conversationPainted = true;
        if (m_listPainted && m_conversationPainted) {
            m_done = true;
            QTimer::singleShot(0, this, [this] { report(); });
        }
        return false;
    }

private:
    static bool isConversation(const QObject* o) {
        for (; o; o = o->parent())
            if (o->inherits("ConversationView"))
                return true;
        return false;
    }

    void beat() {
        const long long t = nowNs();
        // Where the time went, for a person reading a miss: each long gap with its end.
        if (m_showGaps && t - m_last > 2000000)
            std::fprintf(stderr, "quillet-gap %lld %.2f ms\n", t, double(t - m_last) / 1e6);
        m_maxGap = std::max(m_maxGap, t - m_last);
        m_last = t;
    }

    void report() {
        beat();
        std::printf("quillet-chats-painted-ns %lld\nquillet-max-gap-ns %lld\n", nowNs(), m_maxGap);
        // The memory held at that moment and at most until then, as the kernel counts it.
        if (FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status))
                if (std::strncmp(line, "VmRSS:", 6) == 0 || std::strncmp(line, "VmHWM:", 6) == 0)
                    std::printf("quillet-%.5s-kb %lld\n", line, std::atoll(line + 6));
            std::fclose(status);
        }
        std::fflush(stdout);
        // Nothing of the run is kept: the benchmark only wanted these moments.
        _exit(0);
    }

    const int m_chats = qEnvironmentVariableIntValue("QUILLET_FIRST_PAINT_PROBE_CHATS");
    const bool m_showGaps = qEnvironmentVariableIsSet("QUILLET_FIRST_PAINT_PROBE_GAPS");
    QWidget* m_window = nullptr;
    bool m_listPainted = false, m_conversationPainted = false, m_done = false;
    QTimer m_beat;
    long long m_last = 0, m_maxGap = 0;
};

void install() {
    if (!qEnvironmentVariableIsSet("QUILLET_FIRST_PAINT_PROBE"))
        return;
    QCoreApplication::instance()->installEventFilter(new Probe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
