#pragma once

class QApplication;

// The application's dark look: the Fusion style with a dark palette, so dialogs (separate
// windows) match the page.
class Theme {
public:
    static void apply(QApplication& app);
};
