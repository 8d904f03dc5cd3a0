#include "app/App.h"

#include "app/MainPage.h"
#include "app/WindowMemory.h"
#include "platform/SplitView.h"

#include <QGuiApplication>

App::App(PageContext context, QObject* parent) : QObject(parent), m_ctx(std::move(context)) {
    InitializeComponent();
    mainPageType.fullName = QString::fromLatin1(MainPage::TypeFullName);
    mainPageType.create = [this]() -> QWidget* { return new MainPage(m_ctx); };
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationSuspended)
                OnSuspending();
        });
    }
}

App::~App() {
    delete m_window.data();
}

void App::InitializeComponent() {
    // The application object has no markup of its own to load.
    if (!_contentLoaded)
        _contentLoaded = true;
}

void App::OnLaunched(const LaunchActivatedEventArgs& e) {
    Frame* rootFrame = m_window;
    if (!rootFrame) {
        // Nothing is restored after a termination: the chats are read again from their file.
        rootFrame = new Frame;
        rootFrame->NavigationFailed = [this](const QString& name) { OnNavigationFailed(name); };
        m_window = rootFrame;
    }
    if (e.PrelaunchActivated)
        return;
    if (!rootFrame->Content() && rootFrame->Navigate(mainPageType, e.Arguments))
        rememberWindow(rootFrame);
    rootFrame->Activate();
}

void App::rememberWindow(Frame* frame) {
    // The window comes back as it was left, and is kept as it is when it closes for real.
    auto* page = qobject_cast<MainPage*>(frame->Content());
    SplitView* split = page ? page->Split : nullptr;
    const WindowMemory memory(m_ctx.settingsFile);
    memory.restore(frame, split);
    connect(frame, &Frame::closed, this,
            [memory, frame, split = QPointer<SplitView>(split)] { memory.save(frame, split); });
}

void App::OnNavigationFailed(const QString& pageFullName) {
    throw NavigationFailedError(QStringLiteral("Failed to load Page ") + pageFullName);
}

void App::OnSuspending() {
    // Every change has been saved when it was made; there is nothing to hold the suspension for.
}

void App::HandleTerminationSignals() {
    if (!m_signals) {
        m_signals = new TerminationSignals(this);
        connect(m_signals, &TerminationSignals::received, this, &App::OnTerminationRequested);
    }
}

void App::OnTerminationRequested() {
    // A window that shows the page closes as when the user closes it; without one there is
    // nothing to save.
    if (!m_window || !m_window->isVisible()) {
        QCoreApplication::quit();
        return;
    }
    // The program ends with the window even when another one opened meanwhile (the key prompt,
    // when the signal came while it was still reading the keyring), which would keep it running.
    if (!m_quitOnClose) {
        m_quitOnClose = true;
        connect(m_window, &Frame::closed, this, [] { QCoreApplication::quit(); });
    }
    m_window->close();
}
