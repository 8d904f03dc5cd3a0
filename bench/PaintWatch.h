#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Counts paint events delivered to any widget of one window (or to one widget only). A paint
// pass is synchronous, so once the event loop returns after a counted paint, that window is painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* window, QWidget* only = nullptr);
    ~PaintWatch() override;
    int paints() const { return m_paints; }
    // Runs the event loop until a paint pass after the call; returns false on time-out.
    bool waitPainted(int timeoutMs = 30000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_only;
    int m_paints = 0;
};
