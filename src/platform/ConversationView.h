#pragma once

#include <QAbstractScrollArea>

class ConversationPanel;

// A virtualized scroll viewer over a ConversationPanel: it paints only the visible elements and
// caches each element's height per width.
class ConversationView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ConversationView(QWidget* parent = nullptr);
    ~ConversationView() override;

    void setPanel(ConversationPanel* panel);
    ConversationPanel* panel() const;

    // Measures what is not measured yet, so scrollableHeight includes the last append.
    void updateLayout();
    // Extent minus viewport height, never below 0.
    double scrollableHeight() const;
    double verticalOffset() const;
    void changeView(double verticalOffset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Impl;
    Impl* d;
};
