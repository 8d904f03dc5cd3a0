#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

// What the window's frame asks of the page it shows: where the keyboard goes first, and the
// saves that a close waits for.
class FramePage {
public:
    virtual ~FramePage() = default;

    // The widget that gets the keyboard when the window first opens.
    virtual QWidget* initialFocusWidget() = 0;
    // Brings what the page holds to the disk for the close; false when that failed.
    virtual QCoro::Task<bool> prepareCloseAsync() = 0;
    // Nothing has changed since the last save.
    virtual bool everythingSaved() const = 0;
    // Tells, in the page, why the window stayed open: an error (none when empty) and a notice.
    virtual void showCloseProblem(const QString& error, const QString& notice) = 0;
};
