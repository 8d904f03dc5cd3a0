/*
 * Starts a private Xvfb server, makes it generate pointer and key events through XTEST, and waits
 * until the application has handled them. The fake input goes out on an X connection separate from
 * Qt's own, opened on first use, so startServer() has to set DISPLAY before that. sync() joins the
 * two connections: it sends a numbered marker after the input, and a native event filter on Qt's
 * side notes its arrival. The input functions only wait for the server, so a test calls sync()
 * before it looks at the widgets.
 */
#include "RealInput.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t serverPid = -1;
Display* display = nullptr;
Atom syncAtom = 0;
long syncSerial = 0;
long seenSerial = 0;

// Sees the marker message that sync() sends after the input it waits for.
class SyncFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        // The server sets the top bit of the type on events made with XSendEvent, as the marker
        // is, so it is masked off before comparing.
        if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto* cm = static_cast<xcb_client_message_event_t*>(message);
        if (cm->type != syncAtom)
            return false;
        seenSerial = cm->data.data32[0];
        // Returning true keeps the marker from going on to Qt's own handling.
        return true;
    }
};

Display* x() {
    if (!display) {
        display = XOpenDisplay(nullptr);
        if (display)
            syncAtom = XInternAtom(display, "QUILLET_TEST_SYNC", False);
    }
    return display;
}

// Handles Control, Shift and Alt; other modifiers are ignored. Callers pair a press with a release
// around their input, or the server would keep the keys down for later events.
void fakeModifiers(Qt::KeyboardModifiers modifiers, bool press) {
    const std::pair<Qt::KeyboardModifier, KeySym> keys[] = {
        {Qt::ControlModifier, XK_Control_L}, {Qt::ShiftModifier, XK_Shift_L}, {Qt::AltModifier, XK_Alt_L}};
    for (const auto& [mod, sym] : keys)
        if (modifiers & mod)
            XTestFakeKeyEvent(x(), XKeysymToKeycode(x(), sym), press, 0);
}

} // namespace

namespace RealInput {

// The child becomes Xvfb and reports its display number through a pipe, so the parent neither
// picks a number nor polls for the server.
bool startServer() {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        // The server goes with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when Xvfb could not be executed. _exit skips the exit handlers copied from
        // the parent, and the closed pipe then gives the parent an empty number.
        _exit(127);
    }
    // The parent must drop its write end: while it stays open, the read below would never see end
    // of file if the child dies.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start (is the xvfb package installed?)\n");
        waitpid(pid, nullptr, 0);
        return false;
    }
    serverPid = pid;
    // A reported number of 12 becomes the display ":12".
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

void stopServer() {
    if (display)
        XCloseDisplay(display);
    display = nullptr;
    if (serverPid > 0) {
        kill(serverPid, SIGTERM);
        waitpid(serverPid, nullptr, 0);
    }
    serverPid = -1;
}

bool sync() {
    static SyncFilter filter;
    // The static initialiser installs the filter once, on the first call, which therefore needs
    // the application object to exist.
    static const bool installed = (qApp->installNativeEventFilter(&filter), true);
    (void)installed;
    QWidget* target = QApplication::activeWindow();
    if (!target) {
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget* w : tops)
            if (w->isVisible() && w->windowHandle()) {
                target = w;
                break;
            }
    }
    if (!target || !x())
        return false;
    // With no event mask, XSendEvent delivers to the client that created the window. That is Qt's
    // connection, so some shown window is needed as the address.
    XClientMessageEvent ev{};
    ev.type = ClientMessage;
    ev.window = static_cast<Window>(target->window()->winId());
    ev.message_type = syncAtom;
    ev.format = 32;
    // Serials only grow, so a late marker from a wait that timed out cannot end this one: with 3
    // just sent, the arrival of 2 leaves the loop running.
    ev.data.l[0] = ++syncSerial;
    // Sent after the fake input on the same connection, so the server delivers it after the
    // events that input made.
    XSendEvent(x(), ev.window, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
    XSync(x(), False);
    QElapsedTimer timer;
    timer.start();
    while (seenSerial < syncSerial && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The marker is seen as Qt reads it from X, when input read before it may still sit in Qt's
    // window system queue; this delivers that input.
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
    return seenSerial >= syncSerial;
}

bool showAndActivate(QWidget* window) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    window->raise();
    return QTest::qWaitForWindowActive(window) && sync();
}

void moveTo(QWidget* widget, QPoint local) {
    const QPoint global = widget->mapToGlobal(local);
    XTestFakeMotionEvent(x(), -1, global.x(), global.y(), 0);
    XSync(x(), False);
}

void click(QWidget* widget, QPoint local, int count, int delayMs, Qt::MouseButton button,
           Qt::KeyboardModifiers modifiers) {
    // X numbers the buttons left 1, middle 2, right 3; a button other than right or middle is sent
    // as left.
    const unsigned xButton = button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 2 : 1;
    moveTo(widget, local);
    fakeModifiers(modifiers, true);
    for (int i = 0; i < count; ++i) {
        // The delay stands before each press but the first. Two clicks at 60 ms give press,
        // release, 60 ms, press, release.
        XTestFakeButtonEvent(x(), xButton, True, i == 0 ? 0 : delayMs);
        XTestFakeButtonEvent(x(), xButton, False, 0);
    }
    fakeModifiers(modifiers, false);
    XSync(x(), False);
}

void drag(QWidget* widget, QPoint from, QPoint to) {
    moveTo(widget, from);
    XTestFakeButtonEvent(x(), 1, True, 0);
    const QPoint a = widget->mapToGlobal(from), b = widget->mapToGlobal(to);
    for (int step = 1; step <= 8; ++step) {
        // Multiplying before dividing keeps rounding from adding up, so step 8 lands exactly on
        // the end point. A drag of 80 pixels moves by 10 at a time.
        const QPoint p = a + (b - a) * step / 8;
        XTestFakeMotionEvent(x(), -1, p.x(), p.y(), 10);
    }
    XTestFakeButtonEvent(x(), 1, False, 10);
    XSync(x(), False);
}

void key(const char* keysymName, Qt::KeyboardModifiers modifiers) {
    // A keycode names the physical key, without Shift: "R" and "r" press the same one, and a
    // capital needs ShiftModifier.
    const KeyCode code = XKeysymToKeycode(x(), XStringToKeysym(keysymName));
    fakeModifiers(modifiers, true);
    XTestFakeKeyEvent(x(), code, True, 0);
    XTestFakeKeyEvent(x(), code, False, 0);
    fakeModifiers(modifiers, false);
    XSync(x(), False);
}

} // namespace RealInput
