#pragma once

#include "HeldServer.h"
#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "platform/FontIcon.h"
#include "platform/Json.h"
#include "view/EndAction.h"
#include "view/WaitingSign.h"

#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <utility>
#include <vector>

using RoleContent = std::pair<QString, QString>;

// A page fixture with helpers to read the conversation, the requests and the chat file.
// `held` answers completions only when told, for sends that must stay pending.
class ConversationFixture : public PageFixture {
protected:
    HeldServer held;

    static constexpr QRgb White = 0xFFFFFFFF;
    static constexpr QRgb Gray = 0xFF808080;

    // Completions go to `held` instead of `direct`; call before makePage.
    void holdCompletions() { ctx.deployment.openAiHost = held.hostPort(); }
    bool waitForRequests(size_t n) {
        return waitUntil([&] { return held.requests().size() >= n; });
    }
    // Asks in the chat on screen and, once the request is on the wire, opens a new chat; the chat
    // asked in, or null when the request did not go out or no other chat came on screen.
    ChatPtr askThenOpenANewChat(const QString& question) {
        const ChatPtr asked = page->Current();
        typeAndEnter(question);
        if (!waitForRequests(1))
            return nullptr;
        QTest::mouseClick(page->NewChatBtn, Qt::LeftButton);
        return page->Current() != asked ? asked : nullptr;
    }
    int indexOf(const ChatPtr& chat) const { return page->rowOfChat(chat); }
    // Clicks an element near the end of the conversation (the waiting sign's lines, «Повторить»).
    void clickAtEnd(const ElementPtr& element) {
        page->ChatScroll->updateLayout();
        page->ChatScroll->changeView(page->ChatScroll->scrollableHeight());
        const int i = page->ChatPanel->indexOf(element);
        ASSERT_GE(i, 0);
        QTest::mouseClick(page->ChatScroll->viewport(), Qt::LeftButton, {},
                          page->ChatScroll->viewportRect(i).center());
    }

    // The last n texts of the conversation (fewer when it is shorter).
    std::vector<QString> lastTexts(size_t n) const {
        const std::vector<QString> all = panelTexts();
        return {all.end() - qsizetype(std::min(n, all.size())), all.end()};
    }

    // The same, leaving out the waiting sign («Печатает…») and «Повторить» while they show.
    std::vector<QString> lastShown(size_t n) const {
        std::vector<QString> all;
        for (const ElementPtr& e : page->ChatPanel->children())
            if (!isSign(e) && e != page->retryOffer->line())
                all.push_back(e->textBlock.text);
        return {all.end() - qsizetype(std::min(n, all.size())), all.end()};
    }
    bool isSign(const ElementPtr& e) const {
        const int i = page->ChatPanel->indexOf(page->waitingSign->typingLine());
        const int at = page->ChatPanel->indexOf(e);
        return i >= 0 && at >= i - 1 && at <= i + 1;
    }

    // Some element's text holds this part (a results card holds more than the snippet).
    bool panelContains(const QString& part) const {
        const std::vector<QString> all = panelTexts();
        return std::any_of(all.begin(), all.end(), [&](const QString& t) { return t.contains(part); });
    }

    void type(const QString& text) { typeText(page->InputBox, text); }
    void typeAndEnter(const QString& text) {
        type(text);
        QTest::keyClick(page->InputBox, Qt::Key_Return);
    }

    static std::vector<RoleContent> messagesOf(const std::vector<Message>& messages) {
        std::vector<RoleContent> out;
        for (const Message& m : messages)
            out.emplace_back(json::namedString(*m, "role", {}), json::namedString(*m, "content", {}));
        return out;
    }
    // The "messages" of a completion request's body.
    static std::vector<RoleContent> sentMessages(const RecordedRequest& r) {
        std::vector<RoleContent> out;
        const Json body = json::parse(r.body);
        for (const Json& m : body.at("messages"))
            out.emplace_back(json::namedString(m, "role", {}), json::namedString(m, "content", {}));
        return out;
    }
    // The chats of the chat file on disk: title and messages.
    std::vector<std::pair<QString, std::vector<RoleContent>>> savedChats() const {
        QFile f(chatsPath());
        std::vector<std::pair<QString, std::vector<RoleContent>>> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const Json& chat : json::parse(f.readAll())) {
            std::vector<RoleContent> msgs;
            for (const Json& m : chat.at("messages"))
                msgs.emplace_back(json::namedString(m, "role", {}), json::namedString(m, "content", {}));
            out.emplace_back(json::namedString(chat, "title", {}), msgs);
        }
        return out;
    }

    bool icon() const { return page->SendBtn->isEnabled(); }
    QRgb sendColor() const { return page->SendIcon->Foreground(); }
};
