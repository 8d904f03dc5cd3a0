/*
 * On X11, lets a window be closed while a modal dialog blocks it. The constructor looks up two
 * window manager atoms and installs the object as a native event filter, which picks out the close
 * request meant for its window and queues QWidget::close() itself. Without XCB support the filter
 * lets everything pass.
 */
#include "app/ModalClose.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

#ifdef QUILLET_HAVE_XCB
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// The 1 asks only for an atom that already exists; an unknown name and a failed request both give
// 0, so callers test for 0 alone.
quint32 internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

} // namespace

ModalClose::ModalClose(QWidget* window) : m_window(window) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    m_protocols = internAtom(x11->connection(), "WM_PROTOCOLS");
    m_deleteWindow = internAtom(x11->connection(), "WM_DELETE_WINDOW");
    if (m_protocols && m_deleteWindow)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

ModalClose::~ModalClose() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ModalClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !m_window)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by a client: a client message, 33, then arrives as 161, and
    // 161 & 0x7f is 33 again.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    QWindow* handle = m_window->windowHandle();
    // The format is checked before data32 is read, and other WM_PROTOCOLS messages go on to Qt.
    if (!handle || client->window != xcb_window_t(handle->winId()) || client->format != 32 ||
        client->type != m_protocols || client->data.data32[0] != m_deleteWindow)
        return false;
    // Unblocked, Qt delivers the close itself.
    if (!QGuiApplication::modalWindow() || QGuiApplication::modalWindow() == handle)
        return false;
    // Queued: the event is being read from the connection right now.
    QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
    // Ends Qt's own handling of this event.
    return true;
}

#else

ModalClose::ModalClose(QWidget* window) : m_window(window) {}
ModalClose::~ModalClose() = default;
bool ModalClose::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}

#endif
