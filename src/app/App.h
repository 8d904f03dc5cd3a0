#pragma once

#include "app/Frame.h"
#include "app/PageContext.h"
#include "app/TerminationSignals.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <stdexcept>

// What a launch tells the application.
struct LaunchActivatedEventArgs {
    bool PrelaunchActivated = false;
    QString Arguments;
};

// A failed navigation of the root frame; nothing catches it but the process entry, which stops
// the application with its message.
class NavigationFailedError : public std::runtime_error {
public:
    explicit NavigationFailedError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The application object: reacts to launches by making the window's root frame, navigating it
// to MainPage once and activating the window; acknowledges suspension without saving anything.
class App : public QObject {
    Q_OBJECT
public:
    explicit App(PageContext context, QObject* parent = nullptr);
    ~App() override;

    void OnLaunched(const LaunchActivatedEventArgs& e);
    [[noreturn]] void OnNavigationFailed(const QString& pageFullName);
    void OnSuspending();

    // SIGTERM, SIGINT and SIGHUP end the program the way closing the window does: running saves
    // finish and a last save runs when the chats changed.
    void HandleTerminationSignals();
    void OnTerminationRequested();

    // The window's content: the root frame once a launch has made it.
    Frame* rootFrame() const { return m_window; }

    // The page the first launch navigates to; tests replace it.
    PageType mainPageType;

    bool _contentLoaded = false;
    void InitializeComponent();

private:
    // Restores the window's size and pane as they were left and keeps them at its close.
    void rememberWindow(Frame* frame);

    PageContext m_ctx;
    QPointer<Frame> m_window;
    TerminationSignals* m_signals = nullptr;
    bool m_quitOnClose = false;
};
