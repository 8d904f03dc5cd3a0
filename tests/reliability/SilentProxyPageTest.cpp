// A proxy that accepts and never answers: the window stays usable while the sends hang, and
// once the proxy goes away each send falls back to the direct service and its answer lands in
// the chat it was asked in.
#include "ReliabilityFixture.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QPushButton>

namespace {

class SilentProxyPageTest : public ReliabilityFixture {};

} // namespace

TEST_F(SilentProxyPageTest, TheWindowStaysUsableAndTheSendsFinishWhenTheProxyGoes) {
    auto proxy = std::make_unique<TestServer>(false);
    TestReply silent;
    silent.mode = TestReply::Mode::NeverAnswer;
    proxy->reply(silent);
    direct.setHandler([](const RecordedRequest& r) {
        const Json body = json::parse(r.body);
        return completionReply(QStringLiteral("ответ на ") +
                               json::toQ(body["messages"].back()["content"].get<std::string>()));
    });
    makePage();
    page->SaveSetting(QStringLiteral("ProxyUrl"), proxy->baseUrl());

    typeAndSend(QStringLiteral("первый"));
    ASSERT_TRUE(waitUntil([&] { return proxy->requests().size() == 1; }));
    // Typing works and enables the button again; a new chat can be made and used.
    page->InputBox->setPlainText(QStringLiteral("набираю"));
    EXPECT_TRUE(page->SendBtn->isEnabled());
    page->NewChatBtn->click();
    ASSERT_EQ(page->chatCount(), 2);
    EXPECT_EQ(page->currentRow(), 1);
    typeAndSend(QStringLiteral("второй"));
    ASSERT_TRUE(waitUntil([&] { return proxy->requests().size() == 2; }));
    // Switching back shows the first chat's question, still unanswered.
    page->ChatsList->setCurrentIndex(page->ChatsList->model()->index(0, 0));
    EXPECT_EQ(page->currentRow(), 0);
    EXPECT_TRUE(panelShows(QStringLiteral("первый")));
    EXPECT_TRUE(direct.requests().empty()) << "nothing went direct while the proxy held the sends";

    proxy.reset();
    ASSERT_TRUE(waitUntil([&] { return direct.requests().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return chat(0)->Messages.size() == 2 && chat(1)->Messages.size() == 2; }));
    EXPECT_EQ(json::toQ((*chat(0)->Messages[1])["content"].get<std::string>()),
              QStringLiteral("ответ на первый"));
    EXPECT_EQ(json::toQ((*chat(1)->Messages[1])["content"].get<std::string>()),
              QStringLiteral("ответ на второй"));
    EXPECT_TRUE(panelShows(QStringLiteral("ответ на первый")));
    flushSaves();
    const QByteArray saved = chatsFileBytes();
    EXPECT_TRUE(saved.contains("ответ на первый") && saved.contains("ответ на второй"));
}
