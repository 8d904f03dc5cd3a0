/*
 * Holds one percentage that shortcuts, Ctrl+wheel and the loaded setting all feed, and passes it
 * to the view as a scale factor. User changes go through set(), which applies and saves a value
 * only when it differs.
 */
#include "view/TextSize.h"

#include "chatview/ConversationView.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWheelEvent>
#include <algorithm>

TextSize::TextSize(ConversationView* view, QWidget* keys, Load load, Save save, QObject* parent)
    : QObject(parent), m_view(view), m_save(std::move(save)), m_percent(parse(load())) {
    // Applied directly, since set() would find m_percent unchanged and skip the view.
    m_view->setTextScale(m_percent / 100.0);
    const auto on = [&](QKeySequence seq, auto handler) {
        auto* key = new QShortcut(seq, keys);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, handler);
    };
    // Ctrl+= is where Ctrl++ is on most keyboards; both enlarge, as in a browser.
    on(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { step(1); });
    on(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { step(1); });
    on(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), [this] { step(1); });
    on(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { step(-1); });
    on(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { reset(); });
    m_view->viewport()->installEventFilter(this);
}

int TextSize::parse(const std::optional<QString>& kept) {
    bool ok = false;
    const int n = kept ? kept->trimmed().toInt(&ok) : 0;
    // "110" is kept, while "95" (off a step), "250" (above Max) and text that is no number give
    // Usual.
    return ok && n >= Min && n <= Max && n % Step == 0 ? n : Usual;
}

void TextSize::step(int steps) {
    set(std::clamp(m_percent + steps * Step, Min, Max));
}

void TextSize::reset() {
    set(Usual);
}

void TextSize::set(int percent) {
    // At a limit the clamped value equals the current one, so nothing is saved again.
    if (percent == m_percent)
        return;
    m_percent = percent;
    m_view->setTextScale(percent / 100.0);
    m_save(QString::number(percent));
}

bool TextSize::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers().testFlag(Qt::ControlModifier)) {
            // One notch is 120; a touchpad sends smaller parts of it.
            m_wheel += wheel->angleDelta().y();
            const int steps = m_wheel / QWheelEvent::DefaultDeltasPerStep;
            // Only whole steps are taken out: deltas of 50, 50 and 50 make one step and leave 30.
            // Division truncates towards zero, so -150 likewise gives -1 and leaves -30.
            m_wheel -= steps * QWheelEvent::DefaultDeltasPerStep;
            if (steps != 0)
                step(steps);
            // Consumed even when no step is complete yet.
            return true; // not a scroll
        }
    }
    return QObject::eventFilter(watched, event);
}
