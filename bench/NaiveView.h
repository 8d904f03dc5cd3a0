#pragma once

#include "store/Chat.h"

#include <QScrollArea>

// The baseline of the conversation view: one QLabel per bubble in a QVBoxLayout inside a
// QScrollArea, which lays out and measures every bubble on each rebuild.
class NaiveView : public QScrollArea {
    Q_OBJECT
public:
    explicit NaiveView(QWidget* parent = nullptr);
    // Rebuilds the content from the messages and scrolls to the end.
    void showChat(const std::vector<Message>& messages);
};
