#pragma once

class QApplication;

// The application's look: the Fusion style with the palette of the colours in use, so
// dialogs (separate windows) match the page.
class Theme {
public:
    // The style and the palette of ThemeColors::current() (dark at start-up).
    static void apply(QApplication& app);
};
