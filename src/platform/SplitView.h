#pragma once

#include <QWidget>

class QBoxLayout;

// A content area with a side pane that can be opened and closed. The open pane sits beside the
// content and can be widened or narrowed by dragging its edge. In a narrow view (below
// compactWidth) it closes by itself and, when opened, lies over the content instead, until the
// user clicks beside it or presses Escape; the choice made in the wide view comes back when the
// view is wide again.
class SplitView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool paneOpen READ IsPaneOpen WRITE setIsPaneOpen NOTIFY paneOpenChanged)
    Q_PROPERTY(int openPaneLength READ openPaneLength WRITE setOpenPaneLength NOTIFY openPaneLengthChanged)
public:
    static constexpr int CompactWidth = 640;
    static constexpr int MinPaneLength = 200;
    static constexpr int MaxPaneLength = 480;
    static constexpr int DefaultPaneLength = 280;

    explicit SplitView(QWidget* parent = nullptr);

    bool IsPaneOpen() const { return m_open; }
    void setIsPaneOpen(bool open);

    // Whether the pane is open in the wide view: what the user chose there, kept while the
    // view is narrow.
    bool widePaneOpen() const { return m_wideOpen; }
    bool isCompact() const { return m_compact; }

    // The open pane's width, kept within MinPaneLength..MaxPaneLength.
    int openPaneLength() const { return m_length; }
    void setOpenPaneLength(int length);

    // Called once the children exist: the pane and the content widgets.
    void setPane(QWidget* pane);
    QWidget* pane() const { return m_pane; }
    // The button that opens and closes the pane: a click on it is its own, not one beside the
    // lying pane.
    void setPaneButton(QWidget* button) { m_paneButton = button; }

Q_SIGNALS:
    void paneOpenChanged(bool open);
    void openPaneLengthChanged(int length);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setCompact(bool compact);
    void place();
    void showOpen(bool open);
    QBoxLayout* boxLayout() const;

    QWidget* m_pane = nullptr;
    QWidget* m_handle = nullptr;
    QWidget* m_paneButton = nullptr;
    bool m_open = true;
    bool m_wideOpen = true;
    bool m_compact = false;
    int m_length = DefaultPaneLength;
    // Where a drag of the pane's edge started: the pointer's x and the width then.
    int m_dragStartX = -1;
    int m_dragStartLength = 0;
};
