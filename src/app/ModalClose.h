#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

// While a modal dialog stands in front of the window, Qt drops the window manager's request to
// close the window (WM_DELETE_WINDOW on X11) without a trace: the close button does nothing and
// says nothing. This filter sees that request first and closes the window as close() does,
// which a dialog does not block; the window then takes part in the close as usual.
class ModalClose : public QAbstractNativeEventFilter {
public:
    explicit ModalClose(QWidget* window);
    ~ModalClose() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_window;
    quint32 m_protocols = 0;
    quint32 m_deleteWindow = 0;
};
