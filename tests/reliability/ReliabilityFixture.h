#pragma once

#include "PageFixture.h"
#include "platform/ConversationPanel.h"
#include "platform/Json.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QStringList>
#include <QToolButton>

// A page over real folders with helpers to send, read the conversation and the chat file.
class ReliabilityFixture : public PageFixture {
protected:
    static TestReply answer(const QString& content) {
        const Json body = {
            {"choices",
             Json::array({{{"message", {{"role", "assistant"}, {"content", json::toStd(content)}}}}})}};
        return TestReply::json(200, json::dump(body));
    }

    QStringList panelTexts() const {
        QStringList out;
        for (const ElementPtr& e : page->ChatPanel->children())
            out << e->textBlock.text;
        return out;
    }
    QStringList textsStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& t : panelTexts())
            if (t.startsWith(prefix))
                out << t;
        return out;
    }
    QStringList loadErrors() const { return textsStartingWith(QStringLiteral("Ошибка загрузки чатов: ")); }
    QStringList saveErrors() const { return textsStartingWith(QStringLiteral("Ошибка сохранения чатов: ")); }

    // Types text into the box and clicks send, as a user does.
    void typeAndSend(const QString& text) {
        page->InputBox->setPlainText(text);
        page->SendBtn->click();
    }
    // Sends and waits until the answer is shown and the send's save has finished.
    bool sendAndWait(const QString& text, const QString& answerText) {
        typeAndSend(text);
        if (!waitUntil([&] { return panelTexts().contains(answerText); }, 30000))
            return false;
        flushSaves();
        return true;
    }
    void flushSaves() {
        runTask([](MainPage* p) -> QCoro::Task<bool> {
            co_await p->FlushSavesAsync();
            co_return true;
        }(page.get()));
    }

    QByteArray chatsFileBytes() const {
        QFile f(chatsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};
