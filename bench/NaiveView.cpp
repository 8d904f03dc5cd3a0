/*
 * Builds a chat as one widget tree: each message becomes a word-wrapped label, the labels stack in
 * a vertical layout, and the finished content goes into the scroll area. Nothing is reused between
 * calls, so each showChat pays for the whole history.
 */
#include "NaiveView.h"

#include "platform/Json.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

NaiveView::NaiveView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea { background: #1E1E1E; }"));
}

void NaiveView::showChat(const std::vector<Message>& messages) {
    // takeWidget hands ownership of the old content to the caller, so deleting it frees all its
    // labels; on the first call it returns null, which delete accepts.
    delete takeWidget();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    for (const Message& m : messages) {
        const QString role = json::namedString(*m, "role", QString());
        const QString text = json::namedString(*m, "content", QString());
        auto* label = new QLabel(text);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setMaximumWidth(700);
        const bool user = role == QLatin1String("user");
        label->setStyleSheet(
            user ? QStringLiteral("background:#2B5278;color:white;border-radius:10px;padding:8px;")
                 : QStringLiteral("background:#2D2D30;color:white;border-radius:10px;padding:8px;"));
        layout->addWidget(label, 0, user ? Qt::AlignRight : Qt::AlignLeft);
    }
    // The stretch takes up spare height, so a short chat stays at the top.
    layout->addStretch();
    setWidget(content);
    // The scroll range is known only once the layout has measured every label.
    content->layout()->activate();
    content->adjustSize();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
