#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class FramePage;
class ModalClose;
class QDialog;
class QVBoxLayout;

// A kind of page the frame can be navigated to: its full type name and how it is made.
struct PageType {
    QString fullName;
    std::function<QWidget*()> create;
};

// The window's root frame: shows one page as its content. Closing the window first lets a
// page that takes part in the close (a FramePage) finish its saves, then closes for real.
class Frame : public QWidget {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent = nullptr);
    ~Frame() override;

    QWidget* Content() const { return m_content; }
    void setContent(QWidget* page);

    // Makes the page and shows it. When making it fails, NavigationFailed is called with the
    // page type's full name and false is returned.
    bool Navigate(const PageType& type, const QString& parameter);
    std::function<void(const QString& pageFullName)> NavigationFailed;

    // Brings the window to the front and gives it the keyboard, or to the page's open dialog.
    void Activate();

    bool isClosing() const { return m_closing; }

    // How long a close waits for the chats to reach the disk before it gives up and keeps the
    // window open: 10 s, or QUILLET_CLOSE_TIMEOUT_MS.
    int closeTimeoutMs() const { return m_closeTimeoutMs; }
    void setCloseTimeoutMs(int ms) { m_closeTimeoutMs = ms; }

Q_SIGNALS:
    // The window has closed for real, its saves done or given up on.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The content as a page that takes part in the close, if it is one.
    FramePage* framePage() const;
    // The page's dialog that is shown, if any (the last opened when several are).
    QDialog* openDialog() const;
    void closeFailed(bool timedOut);

    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
    bool m_closing = false;
    bool m_readyToClose = false;
    // After a close that could not save, the next one ends without waiting.
    bool m_closeAtOnce = false;
    // Tells a late end of an abandoned close from the current one.
    int m_closeAttempt = 0;
    int m_closeTimeoutMs = 10000;
    std::unique_ptr<ModalClose> m_modalClose;
};
