#pragma once

#include "chatview/Element.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class ConversationPanel;
class ConversationView;

// An answer shown while its pieces arrive: the "Quillet" label over a bubble that grows, its
// Markdown rendered. The one bubble's text grows in place at most once per frame (the view lays
// out only its last part again), and the view keeps to the end unless the user has scrolled up. It is
// view-only: the whole answer is shown and stored as usual once complete.
class StreamedAnswer : public QObject {
    Q_OBJECT
public:
    static constexpr int FrameMs = 16;

    StreamedAnswer(ConversationPanel* panel, ConversationView* view, QObject* parent = nullptr);

    // The text so far; shown at once, or at the next frame when one was shown within the last.
    // `message` is the message the answer will be once stored (its chat and index).
    void show(const QString& text, MessageOf message = {});
    // Takes the growing answer away (the final one is added in its place).
    void clear();
    bool isShown() const;
    // The bubble's text as painted now.
    QString shownText() const;
    // The growing bubble while it is shown, else null.
    ElementPtr bubble() const;

private:
    void paint();

    ConversationPanel* const m_panel;
    ConversationView* const m_view;
    ElementPtr m_label, m_bubble;
    QString m_text;
    MessageOf m_message;
    QTimer m_frame;
    QElapsedTimer m_sincePaint;
};
