#pragma once

#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "platform/Json.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QStringList>
#include <QToolButton>

// A page over real folders with helpers to send, read the conversation and the chat file.
class ReliabilityFixture : public PageFixture {
protected:
    // Types text into the box and clicks send, as a user does.
    void typeAndSend(const QString& text) {
        page->InputBox->setPlainText(text);
        page->SendBtn->click();
    }
    // Sends and waits until the answer is shown and the send's save has finished.
    bool sendAndWait(const QString& text, const QString& answerText) {
        typeAndSend(text);
        if (!waitUntil([&] { return panelShows(answerText); }, 30000))
            return false;
        flushSaves();
        return true;
    }
};
