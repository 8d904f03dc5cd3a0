// Preloaded into the real application by the benchmark: when the first main window has been
// painted, prints the monotonic clock and ends the process. Inert unless
// QUILLET_FIRST_PAINT_PROBE is set.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

void report() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("quillet-first-paint-ns %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
    // Nothing of the run is kept: the benchmark only wanted this moment.
    _exit(0);
}

class Probe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            // The key prompt may open first; the main window is what counts.
            if (window->isVisible() && !qobject_cast<QDialog*>(window)) {
                m_seen = true;
                // Runs once the whole paint pass of this window has finished.
                QTimer::singleShot(0, [] { report(); });
            }
        }
        return false;
    }

private:
    bool m_seen = false;
};

void install() {
    if (!qEnvironmentVariableIsSet("QUILLET_FIRST_PAINT_PROBE"))
        return;
    QCoreApplication::instance()->installEventFilter(new Probe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
