#pragma once

#include <QWidget>

// A content area with a side pane that can be opened and closed.
class SplitView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool paneOpen READ IsPaneOpen WRITE setIsPaneOpen NOTIFY paneOpenChanged)
public:
    explicit SplitView(QWidget* parent = nullptr);

    bool IsPaneOpen() const { return m_open; }
    void setIsPaneOpen(bool open);

    // Called once the children exist: the pane and the content widgets.
    void setPane(QWidget* pane);
    QWidget* pane() const { return m_pane; }

Q_SIGNALS:
    void paneOpenChanged(bool open);

private:
    QWidget* m_pane = nullptr;
    bool m_open = true;
};
