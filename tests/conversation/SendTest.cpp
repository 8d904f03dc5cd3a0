/*
 * Follows a message from the input box to its end: the bubble in the panel, the request to the
 * completion or search server, the stored history and the saved chat file. The direct and search
 * servers answer with whatever reply was set last, so a test sets the reply before it sends. What
 * the send does at once is checked straight after the key press, while answers and file writes are
 * polled for. Chat sends are stored in the chat and saved; search sends are only shown.
 */
#include "ConversationFixture.h"

#include <QUrlQuery>
#include <QWindow>

namespace {

class SendTest : public ConversationFixture {
protected:
    // Waits until the conversation ends with these texts.
    bool waitForTail(const std::vector<QString>& tail) {
        // Compares exactly as many trailing texts as are given, so earlier entries such as the
        // hint do not matter.
        return waitUntil([&] { return lastTexts(tail.size()) == tail; });
    }
    static TestReply searchReply(const char* body) { return TestReply::json(200, body); }
};

// Labels are panel entries of their own, so one finished exchange ends the panel with four texts:
// the user's label, the question, the bot's label and the answer.
const QString You = QStringLiteral("Вы");
const QString Bot = QStringLiteral("Quillet");
const QString ErrorLabel = QStringLiteral("Ошибка");

TEST_F(SendTest, TrimmedTextIsShownAskedStoredAndSaved) {
    direct.reply(completionReply(QStringLiteral("ответ")));
    makePage();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    // The focus starts away from the box, so finding it there after the send shows that it was
    // moved.
    page->ModeBtn->setFocus();

    typeAndEnter(QStringLiteral("  привет  "));
    // The user's bubble and the cleared box come before any answer.
    EXPECT_EQ(lastShown(2), (std::vector<QString>{You, QStringLiteral("привет")}));
    EXPECT_EQ(page->InputBox->toPlainText(), QString()); // Enter did not reach the box
    EXPECT_TRUE(page->InputBox->hasFocus());
    EXPECT_FALSE(icon());
    EXPECT_EQ(sendColor(), Gray);

    // The spaces typed around the word are gone from the bubble, the request, the stored message
    // and the file alike.
    ASSERT_TRUE(waitForTail({You, QStringLiteral("привет"), Bot, QStringLiteral("ответ")}));
    ASSERT_EQ(direct.requests().size(), 1u);
    EXPECT_EQ(sentMessages(direct.requests()[0]), (std::vector<RoleContent>{{"user", "привет"}}));
    const std::vector<RoleContent> stored{{"user", "привет"}, {"assistant", "ответ"}};
    EXPECT_EQ(messagesOf(page->Current()->Messages), stored);
    // The file is written some time after the answer shows, so it is polled; the messages in
    // memory are already complete.
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == stored; }));
    // The end of the exchange must not enable the button again, because the box is still empty.
    EXPECT_FALSE(icon());
    EXPECT_EQ(sendColor(), Gray);
    EXPECT_TRUE(page->InputBox->hasFocus());
}

TEST_F(SendTest, ClickOnTheSendIconSendsAndGivesTheBoxTheFocus) {
    direct.reply(completionReply(QStringLiteral("ok")));
    makePage();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->InputBox->setPlainText(QStringLiteral("вопрос"));
    page->ModeBtn->setFocus();
    // Through the window, so the click lands on whatever widget is at the icon's centre.
    const QPoint centre = page->SendIcon->mapTo(page.get(), page->SendIcon->rect().center());
    QTest::mouseClick(page->windowHandle(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(waitForTail({You, QStringLiteral("вопрос"), Bot, QStringLiteral("ok")}));
    EXPECT_TRUE(page->InputBox->hasFocus());
}

TEST_F(SendTest, BlankInputDoesNothing) {
    makePage();
    const int countBefore = page->userMessageCount();
    const std::vector<QString> panelBefore = panelTexts();
    // The last one is an ideographic space, which must count as blank just like ordinary spaces,
    // tabs and line feeds.
    for (const QString& blank :
         {QString(), QStringLiteral("   "), QStringLiteral(" \n\t \n"), QStringLiteral("\u3000")}) {
        page->InputBox->setPlainText(blank);
        // Called directly, since a real click would stop at the disabled button and never reach
        // the handler's own check for blank text.
        page->SendBtn_Click();
        // A refused send leaves the box as it was; only an accepted one clears it.
        EXPECT_EQ(page->InputBox->toPlainText(), blank);
    }
    // Nothing is expected, so there is no condition to wait for; a fixed pause gives a wrong
    // request time to show up.
    QTest::qWait(200);
    EXPECT_EQ(page->userMessageCount(), countBefore);
    EXPECT_EQ(panelTexts(), panelBefore);
    EXPECT_TRUE(direct.requests().empty());
    EXPECT_TRUE(search.requests().empty());
    EXPECT_TRUE(page->Current()->Messages.empty());
}

TEST_F(SendTest, HintStaysForTwoSendsOfEitherModeAndGoesOnTheThird) {
    direct.reply(completionReply(QStringLiteral("ok")));
    search.reply(
        searchReply(R"({"items":[{"title":"T","snippet":"Найдено","link":"https://example.org/"}]})"));
    makePage();
    ASSERT_EQ(page->userMessageCount(), 0);
    // Holding the element lets its place be looked up after the panel has dropped it, when
    // indexOf() gives a negative value.
    const ElementPtr hint = page->searchHintBubble;
    ASSERT_TRUE(hint);
    ASSERT_GE(page->ChatPanel->indexOf(hint), 0);

    typeAndEnter(QStringLiteral("один"));
    ASSERT_TRUE(waitForTail({You, QStringLiteral("один"), Bot, QStringLiteral("ok")}));
    EXPECT_GE(page->ChatPanel->indexOf(hint), 0);
    EXPECT_EQ(page->userMessageCount(), 1);

    // The second send is a search, which shows that userMessageCount() and the hint's limit cover
    // both modes together.
    QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
    typeAndEnter(QStringLiteral("два"));
    ASSERT_TRUE(waitUntil([&] { return panelContains(QStringLiteral("Найдено")); }));
    EXPECT_GE(page->ChatPanel->indexOf(hint), 0);
    EXPECT_EQ(page->userMessageCount(), 2);

    QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
    // The key press is separate so that the hint is checked right after it, before the answer can
    // arrive.
    type(QStringLiteral("три"));
    QTest::keyClick(page->InputBox, Qt::Key_Return);
    EXPECT_LT(page->ChatPanel->indexOf(hint), 0); // gone as the third send starts
    EXPECT_EQ(page->userMessageCount(), 3);
    ASSERT_TRUE(waitForTail({You, QStringLiteral("три"), Bot, QStringLiteral("ok")}));
}

TEST_F(SendTest, SearchModeShowsResultsAndStoresNothing) {
    search.reply(searchReply(
        R"({"items":[{"title":"Заголовок","snippet":"Сниппет найденной страницы","link":"https://example.org/a"}]})"));
    makePage();
    ASSERT_TRUE(waitUntil([&] { return !chatsFileBytes().isEmpty(); })); // the first chat's own save
    // Lets any further write from the page's start finish; one landing after the snapshot would
    // look like a save made by the search.
    QTest::qWait(100);
    const QByteArray fileBefore = chatsFileBytes();

    QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
    typeAndEnter(QStringLiteral("  погода  "));
    ASSERT_TRUE(waitUntil([&] { return panelContains(QStringLiteral("Сниппет найденной страницы")); }));
    ASSERT_EQ(search.requests().size(), 1u);
    // The recorded target is percent-encoded; parsing it as a URL and decoding the q item gives
    // back the trimmed word.
    const QUrlQuery query(QUrl(QString::fromUtf8(search.requests()[0].target)).query());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("погода"));
    EXPECT_FALSE(panelShows(ErrorLabel));

    // A search that yields nothing is shown as an error entry, without a card.
    search.reply(searchReply(R"({"items":[]})"));
    // Elements are counted here and not texts, so a stray result card would be noticed even if it
    // held no text.
    const int cardsBefore = page->ChatPanel->count();
    typeAndEnter(QStringLiteral("ничего"));
    ASSERT_TRUE(waitForTail({ErrorLabel, QStringLiteral("Поиск не дал результатов или возникла ошибка.")}));
    EXPECT_EQ(page->ChatPanel->count(), cardsBefore + 4); // the user's label and bubble, the error's two

    QTest::qWait(200);
    EXPECT_TRUE(direct.requests().empty());
    EXPECT_TRUE(page->Current()->Messages.empty());
    // Byte equality shows that neither the successful search nor the empty one changed the chat
    // file.
    EXPECT_EQ(chatsFileBytes(), fileBefore);
}

TEST_F(SendTest, WithNoChatSelectedANewChatTakesTheExchange) {
    direct.reply(completionReply(QStringLiteral("ok")));
    makePage();
    ASSERT_EQ(page->chatCount(), 1);
    const ChatPtr first = chat(0);
    // An index of -1 means no chat is selected, although one still exists.
    page->currentChatIndex = -1;

    typeAndEnter(QStringLiteral("вопрос"));
    // Checked without waiting: the new chat is made during the send itself, before any answer, so
    // the question has a place to go.
    ASSERT_EQ(page->chatCount(), 2);
    const ChatPtr made = chat(1);
    EXPECT_EQ(page->Current(), made);
    EXPECT_EQ(made->Title, QStringLiteral("Чат 2"));
    ASSERT_TRUE(waitForTail({Bot, QStringLiteral("ok")}));
    EXPECT_TRUE(panelShows(QStringLiteral("Создан новый чат.")));
    EXPECT_EQ(messagesOf(made->Messages),
              (std::vector<RoleContent>{{"user", "вопрос"}, {"assistant", "ok"}}));
    // The exchange goes to the new chat and the existing one does not take it, even though it was
    // there to be used.
    EXPECT_TRUE(first->Messages.empty());
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 2 && savedChats()[1].second.size() == 2; }));
}

TEST_F(SendTest, NoBreakSpacesAndLineSeparatorsAreSentAsTyped) {
    // A paragraph break (Shift+Enter) is a line feed; a no-break space and a line separator
    // are characters of the text like any other and reach the view, the chat file and the
    // peer unchanged.
    const QString first = QStringLiteral("10\u00A0000\u00A0₽");
    const QString second = QStringLiteral("строка\u2028вторая");
    // The line feed is what Shift+Enter puts between the two typed parts; the separator inside the
    // second part must not be turned into one.
    const QString sent = first + u'\n' + second;
    direct.reply(completionReply(QStringLiteral("ok")));
    search.reply(
        searchReply(R"({"items":[{"title":"T","snippet":"Найдено","link":"https://example.org/"}]})"));
    // The chat pass comes first and cleans up after itself. The search pass stores nothing, so it
    // leaves the loop body early, and as the last pass it needs no cleanup.
    for (const bool searchMode : {false, true}) {
        SCOPED_TRACE(searchMode ? "search mode" : "chat mode");
        makePage();
        if (searchMode)
            QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
        type(first);
        QTest::keyClick(page->InputBox, Qt::Key_Return, Qt::ShiftModifier);
        type(second);
        EXPECT_TRUE(icon());
        QTest::keyClick(page->InputBox, Qt::Key_Return);
        EXPECT_EQ(lastShown(2), (std::vector<QString>{You, sent}));
        if (searchMode) {
            ASSERT_TRUE(waitUntil([&] { return panelContains(QStringLiteral("Найдено")); }));
            ASSERT_EQ(search.requests().size(), 1u);
            const QUrlQuery query(QUrl(QString::fromUtf8(search.requests()[0].target)).query());
            // Full equality after decoding shows that the no-break spaces, the line feed and the
            // line separator all survive the URL encoding.
            EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), sent);
            continue;
        }
        ASSERT_TRUE(waitForTail({You, sent, Bot, QStringLiteral("ok")}));
        ASSERT_EQ(direct.requests().size(), 1u);
        EXPECT_EQ(sentMessages(direct.requests()[0]), (std::vector<RoleContent>{{"user", sent}}));
        const std::vector<RoleContent> stored{{"user", sent}, {"assistant", "ok"}};
        EXPECT_EQ(messagesOf(page->Current()->Messages), stored);
        ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == stored; }));
        // The page is closed before its file is removed, so that the search pass starts without
        // the chat saved here.
        closePage();
        QFile::remove(chatsPath());
    }
}

TEST_F(SendTest, FailureKeepsTheQuestionAndTheNextRequestCarriesBoth) {
    direct.reply(TestReply::json(500, R"({"error":"boom"})"));
    makePage();
    ASSERT_TRUE(waitUntil([&] { return !chatsFileBytes().isEmpty(); }));
    QTest::qWait(100);
    const QByteArray fileBefore = chatsFileBytes();

    typeAndEnter(QStringLiteral("раз"));
    // The last two texts are first the user's label and the question; once the failure is shown,
    // they are the error label and its message.
    ASSERT_TRUE(waitUntil([&] { return lastShown(2).front() == ErrorLabel; }));
    const QString shown = lastShown(1).front();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Ошибка выполнения запроса.\n"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("500"))) << shown.toStdString();
    // The box is empty, so the button ends disabled.
    EXPECT_FALSE(icon());
    EXPECT_EQ(sendColor(), Gray);
    // The question stays in the history and the error does not join it, so error text is never
    // sent as part of the conversation.
    EXPECT_EQ(messagesOf(page->Current()->Messages), (std::vector<RoleContent>{{"user", "раз"}}));
    // The question was saved when it was sent; the failure itself saves nothing more.
    ASSERT_TRUE(waitUntil([&] {
        return savedChats().size() == 1 &&
               savedChats()[0].second == std::vector<RoleContent>{{"user", "раз"}};
    }));
    EXPECT_NE(chatsFileBytes(), fileBefore);

    direct.reply(completionReply(QStringLiteral("ok")));
    typeAndEnter(QStringLiteral("два"));
    ASSERT_TRUE(waitForTail({Bot, QStringLiteral("ok")}));
    // Only a lower bound, so the number of attempts made for the failed question is left open;
    // back() picks the request for the second one.
    ASSERT_GE(direct.requests().size(), 2u);
    EXPECT_EQ(sentMessages(direct.requests().back()),
              (std::vector<RoleContent>{{"user", "раз"}, {"user", "два"}}));
    // Two user messages stand in a row, with nothing stored in place of the answer that failed.
    const std::vector<RoleContent> stored{{"user", "раз"}, {"user", "два"}, {"assistant", "ok"}};
    EXPECT_EQ(messagesOf(page->Current()->Messages), stored);
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == stored; }));
}

} // namespace
