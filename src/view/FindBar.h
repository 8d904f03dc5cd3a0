#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// The bar of the find in the chat, above the input row: the text to find, how many matches
// there are and which one is current, the previous and next match, and a close button. Enter
// and Shift+Enter in the field ask for the next and the previous match, Escape for the close.
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QLabel* countLabel() const { return m_count; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* closeButton() const { return m_close; }
    QString query() const;
    // «3 из 17», «Не найдено» or nothing; also what a screen reader hears of the field.
    void setCount(const QString& text);

Q_SIGNALS:
    void queryChanged(const QString& query);
    void nextRequested();
    void previousRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_field;
    QLabel* m_count;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_close;
};
