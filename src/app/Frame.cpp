#include "app/Frame.h"

#include "app/AppIcon.h"
#include "app/ModalClose.h"
#include "platform/FramePage.h"

#include <QCloseEvent>
#include <QDialog>
#include <QTimer>
#include <QVBoxLayout>

Frame::Frame(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Quillet"));
    setWindowIcon(AppIcon::make());
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    resize(960, 680);
    bool ok = false;
    const int timeout = qEnvironmentVariableIntValue("QUILLET_CLOSE_TIMEOUT_MS", &ok);
    if (ok && timeout > 0)
        m_closeTimeoutMs = timeout;
    m_modalClose = std::make_unique<ModalClose>(this);
}

Frame::~Frame() = default;

void Frame::setContent(QWidget* page) {
    if (m_content == page)
        return;
    delete m_content;
    m_content = page;
    if (page) {
        page->setParent(this);
        m_layout->addWidget(page);
        page->show();
    }
}

bool Frame::Navigate(const PageType& type, const QString& parameter) {
    Q_UNUSED(parameter); // the page reads no parameter
    QWidget* page = nullptr;
    try {
        page = type.create ? type.create() : nullptr;
    } catch (const std::exception&) {
        page = nullptr;
    }
    if (!page) {
        if (NavigationFailed)
            NavigationFailed(type.fullName);
        return false;
    }
    setContent(page);
    return true;
}

void Frame::Activate() {
    // The first time the window opens, the keyboard goes to the page's input; later
    // activations keep wherever the user left it.
    if (FramePage* page = framePage(); page && !focusWidget())
        if (QWidget* first = page->initialFocusWidget())
            first->setFocus(Qt::ActiveWindowFocusReason);
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    // While the page has a dialog open, the window behind it takes no input: the dialog is
    // what the user is brought to. The first-run prompt opens before the window is shown.
    if (QDialog* dialog = openDialog()) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    activateWindow();
}

FramePage* Frame::framePage() const {
    return dynamic_cast<FramePage*>(m_content.data());
}

QDialog* Frame::openDialog() const {
    QDialog* open = nullptr;
    for (QDialog* d : findChildren<QDialog*>())
        if (d->isVisible() && d->isModal())
            open = d;
    return open;
}

void Frame::closeEvent(QCloseEvent* event) {
    FramePage* page = framePage();
    // Ready, unless something changed since the close's last save (an answer came meanwhile).
    if (!page || m_closeAtOnce || (m_readyToClose && page->everythingSaved())) {
        QWidget::closeEvent(event);
        Q_EMIT closed();
        return;
    }
    // Hold the window open until the chats are on disk; further close requests just wait.
    event->ignore();
    m_readyToClose = false;
    if (m_closing)
        return;
    m_closing = true;
    // A dialog left open would hold its answer, and the window, past the close.
    if (QDialog* dialog = openDialog())
        dialog->reject();
    const int attempt = ++m_closeAttempt;
    QTimer::singleShot(m_closeTimeoutMs, this, [this, attempt] {
        if (m_closing && attempt == m_closeAttempt)
            closeFailed(true);
    });
    QPointer<Frame> self(this);
    [](QPointer<Frame> frame, int attempt) -> QCoro::Task<> {
        bool saved = false;
        try {
            if (FramePage* page = frame ? frame->framePage() : nullptr)
                saved = co_await page->prepareCloseAsync();
        } catch (...) {
            // The page reports its own save failures.
        }
        if (!frame || !frame->m_closing || attempt != frame->m_closeAttempt)
            co_return;
        if (!saved) {
            frame->closeFailed(false);
            co_return;
        }
        frame->m_closing = false;
        frame->m_readyToClose = true;
        // Queued: when nothing had to be waited for, this runs inside the close event, where
        // a nested close() is ignored and the window would stay open.
        QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
    }(self, attempt);
}

void Frame::closeFailed(bool timedOut) {
    m_closing = false;
    m_closeAtOnce = true;
    FramePage* page = framePage();
    if (!page)
        return;
    // A failed save has shown its own error entry; a save that hangs has not.
    const QString error = timedOut
                              ? QStringLiteral("Ошибка сохранения чатов: сохранение не закончилось за %1 с.")
                                    .arg(m_closeTimeoutMs / 1000.0, 0, 'g', 3)
                              : QString();
    page->showCloseProblem(
        error, QStringLiteral("Чаты не сохранены. Чтобы выйти без сохранения, закройте окно ещё раз."));
}
