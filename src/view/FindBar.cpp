/*
 * Builds a row of field, count and buttons, and turns what the user does there into signals. It
 * searches nothing itself: the owner listens to the signals, reads query() and hands back the
 * count text through setCount(). Keys typed in the field pass through eventFilter() first, so
 * Enter and Escape raise the same signals as the buttons.
 */
#include "view/FindBar.h"

#include "platform/ClearButton.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {

QToolButton* makeButton(QWidget* parent, const QString& name, const QString& text, const QString& label,
                        const QString& keys) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setAccessibleName(label);
    // The keys are only named in the tooltip here; they are handled in eventFilter() or by the
    // owner's shortcuts.
    b->setToolTip(label + QStringLiteral(" (") + keys + u')');
    b->setAutoRaise(true);
    return b;
}

} // namespace

FindBar::FindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FindBar"));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("FindBox"));
    m_field->setPlaceholderText(QStringLiteral("Найти в чате"));
    m_field->setAccessibleName(QStringLiteral("Найти в чате"));
    m_field->setToolTip(QStringLiteral("Найти в чате (Ctrl+F)"));
    enableClearButton(m_field);
    // The field would otherwise get Enter and Escape itself; the filter sees them before it does.
    m_field->installEventFilter(this);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("FindCount"));
    m_count->setAccessibleName(QStringLiteral("Совпадения"));
    // Room for four-figure counts, so that the row does not shift as the numbers change while
    // stepping.
    m_count->setMinimumWidth(m_count->fontMetrics().horizontalAdvance(QStringLiteral("0000 из 0000")));
    m_previous = makeButton(this, QStringLiteral("FindPreviousBtn"), QStringLiteral("↑"),
                            QStringLiteral("Предыдущее совпадение"), QStringLiteral("Shift+Enter, Shift+F3"));
    m_next = makeButton(this, QStringLiteral("FindNextBtn"), QStringLiteral("↓"),
                        QStringLiteral("Следующее совпадение"), QStringLiteral("Enter, F3"));
    m_close = makeButton(this, QStringLiteral("FindCloseBtn"), QStringLiteral("×"),
                         QStringLiteral("Закрыть поиск"), QStringLiteral("Escape"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_field, 1);
    row->addWidget(m_count);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);
    // Signal to signal: blocking this bar's signals silences queryChanged even though the field
    // still emits its own textChanged.
    connect(m_field, &QLineEdit::textChanged, this, &FindBar::queryChanged);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::previousRequested);
    connect(m_next, &QToolButton::clicked, this, &FindBar::nextRequested);
    connect(m_close, &QToolButton::clicked, this, &FindBar::closeRequested);
}

QString FindBar::query() const {
    return m_field->text();
}

void FindBar::setCount(const QString& text) {
    m_count->setText(text);
    // The field carries the text too, since focus stays there while the count changes.
    m_count->setAccessibleDescription(text);
    m_field->setAccessibleDescription(text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad comes with KeypadModifier; without masking it the comparisons
        // below would fail for that key.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
            Q_EMIT(mods == Qt::ShiftModifier ? previousRequested() : nextRequested());
            // True stops the key here, so it reaches neither the field nor a parent widget. Other
            // combinations, such as Ctrl+Enter, go on as usual.
            return true;
        }
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            Q_EMIT closeRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
