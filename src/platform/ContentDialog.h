#pragma once

#include <QDialog>
#include <QString>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QDialogButtonBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

enum class ContentDialogResult { None, Primary, Secondary };

// A modal dialog with a title, a content widget and two buttons. ShowAsync opens it with
// open() (no nested event loop) and completes when it closes; Escape or closing the window
// gives None. No button is the default: Enter presses the button that has the focus and
// nothing else. The keyboard starts in the content's first field. A dialog destroyed while shown (its page is
// going) ends ShowAsync with ContentDialogGone from the event loop, so the awaiting code neither runs on with
// dangling widgets nor waits for ever.
class ContentDialogGone : public std::runtime_error {
public:
    ContentDialogGone() : std::runtime_error("Окно закрыто вместе со страницей.") {}
};

class ContentDialog : public QDialog {
    Q_OBJECT
public:
    explicit ContentDialog(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // The dialog takes ownership of the content widget.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    void setPrimaryButtonText(const QString& text);
    void setSecondaryButtonText(const QString& text);
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* secondaryButton() const { return m_secondary; }

    QCoro::Task<ContentDialogResult> ShowAsync();

Q_SIGNALS:
    void resultReady(ContentDialogResult result);

protected:
    void done(int r) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QLabel* m_title = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_secondary = nullptr;
    ContentDialogResult m_result = ContentDialogResult::None;
};
