#pragma once

#include <QPoint>
#include <Qt>

class QWidget;

// Real input for the tests of tests/realinput/: the test program runs on an X server of its
// own (Xvfb, started before the application), and these functions make the server itself
// generate pointer and key events through the XTEST extension, so they reach the widgets
// through the whole platform path (event timestamps, click counting, focus, shortcuts) as a
// person's would.
namespace RealInput {

// Starts Xvfb and points the application at it; call before QApplication exists. False, with
// the reason on stderr, when no server could be started.
bool startServer();
void stopServer();

// Shows the widget's window, makes it the active one and waits until it is exposed.
bool showAndActivate(QWidget* window);

// Moves the pointer to a point of the widget, in its own coordinates.
void moveTo(QWidget* widget, QPoint local);

// Clicks count times at a point of the widget. The pauses between clicks are kept by the
// server, not the test, so the events carry exactly delayMs between them whatever the load.
void click(QWidget* widget, QPoint local, int count = 1, int delayMs = 60,
           Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {});

// Presses the mouse at from, moves to to and releases there.
void drag(QWidget* widget, QPoint from, QPoint to);

// Presses and releases a key (an X keysym name, such as "Tab", "F10", "Return", "r") with the
// modifiers held.
void key(const char* keysymName, Qt::KeyboardModifiers modifiers = {});

// Waits until the application has handled every event made so far; false after 10 s.
bool sync();

} // namespace RealInput
