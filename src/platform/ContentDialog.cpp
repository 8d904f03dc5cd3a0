#include "platform/ContentDialog.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <qcoro/qcorofuture.h>

ContentDialog::ContentDialog(QWidget* parent) : QDialog(parent) {
    setModal(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 18, 24, 18);
    m_layout->setSpacing(14);

    m_title = new QLabel(this);
    QFont f = m_title->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    m_title->setFont(f);
    m_title->setVisible(false);
    m_layout->addWidget(m_title);

    m_buttons = new QDialogButtonBox(this);
    m_primary = m_buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_secondary = m_buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    // No default button: Enter in a text field must not press one.
    m_primary->setAutoDefault(false);
    m_secondary->setAutoDefault(false);
    m_primary->setVisible(false);
    m_secondary->setVisible(false);
    m_layout->addWidget(m_buttons);

    connect(m_primary, &QPushButton::clicked, this, [this] {
        m_result = ContentDialogResult::Primary;
        accept();
    });
    connect(m_secondary, &QPushButton::clicked, this, [this] {
        m_result = ContentDialogResult::Secondary;
        reject();
    });
}

void ContentDialog::setTitle(const QString& title) {
    setWindowTitle(title);
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

QString ContentDialog::title() const {
    return windowTitle();
}

void ContentDialog::setContent(QWidget* content) {
    if (m_content == content)
        return;
    delete m_content;
    m_content = content;
    if (m_content) {
        m_layout->insertWidget(1, m_content);
        // Tab walks the content before the buttons, whatever was made first. After the last of
        // its children: a field with a button of its own inside keeps that button before them.
        QWidget* last = m_content;
        for (QWidget* w = m_content->nextInFocusChain(); w != m_content && m_content->isAncestorOf(w);
             w = w->nextInFocusChain())
            last = w;
        QWidget::setTabOrder(last, m_primary);
        QWidget::setTabOrder(m_primary, m_secondary);
    }
}

void ContentDialog::setPrimaryButtonText(const QString& text) {
    m_primary->setText(text);
    m_primary->setVisible(!text.isEmpty());
}

void ContentDialog::setSecondaryButtonText(const QString& text) {
    m_secondary->setText(text);
    m_secondary->setVisible(!text.isEmpty());
}

QCoro::Task<ContentDialogResult> ContentDialog::ShowAsync() {
    m_result = ContentDialogResult::None;
    // Settled by the first answer, or by the dialog's end; the watcher that resumes the
    // awaiting coroutine does not belong to the dialog, so it resumes in both cases.
    auto promise = std::make_shared<QPromise<ContentDialogResult>>();
    promise->start();
    QFuture<ContentDialogResult> answered = promise->future();
    connect(
        this, &ContentDialog::resultReady, this,
        [promise](ContentDialogResult result) {
            if (promise->future().isFinished())
                return;
            promise->addResult(result);
            promise->finish();
        },
        Qt::SingleShotConnection);
    connect(this, &QObject::destroyed, [promise] {
        if (promise->future().isFinished())
            return;
        promise->setException(std::make_exception_ptr(ContentDialogGone()));
        promise->finish();
    });
    open();
    const ContentDialogResult result = co_await answered;
    co_return result;
}

void ContentDialog::keyPressEvent(QKeyEvent* e) {
    const bool enter =
        (e->key() == Qt::Key_Return && e->modifiers() == Qt::NoModifier) ||
        (e->key() == Qt::Key_Enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (!enter) {
        // Escape rejects: the dialog closes with no button.
        QDialog::keyPressEvent(e);
        return;
    }
    // QDialog would press its default button from anywhere, a text field or the help link
    // included; here Enter presses the focused button only.
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (button && isAncestorOf(button) && button->isVisible() && button->isEnabled())
        button->click();
    e->accept();
}

void ContentDialog::showEvent(QShowEvent* e) {
    // The button box makes its first accepting button the default as it is shown; undo that,
    // so no button is drawn or announced as the one Enter would press.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    if (m_content) {
        QWidget* first = m_content;
        if (!(first->focusPolicy() & Qt::TabFocus) || !first->isEnabled()) {
            first = nullptr;
            for (QWidget* w = m_content->nextInFocusChain(); w && m_content->isAncestorOf(w);
                 w = w->nextInFocusChain()) {
                if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
                    first = w;
                    break;
                }
            }
        }
        if (first)
            first->setFocus(Qt::ActiveWindowFocusReason);
    }
    QDialog::showEvent(e);
}

void ContentDialog::done(int r) {
    // Escape and the window's close button end up here through reject() with no button result.
    const ContentDialogResult result = m_result;
    m_result = ContentDialogResult::None;
    QDialog::done(r);
    Q_EMIT resultReady(result);
}
