#include "AccessibilityEvents.h"
#include "ConversationFixture.h"
#include "platform/ContentDialog.h"
#include "platform/SplitView.h"
#include "store/ChatListDelegate.h"
#include "store/ChatListModel.h"
#include "store/ChatVersions.h"
#include "view/FindBar.h"
#include "view/VersionSwitcher.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>

namespace {

using Msgs = std::vector<RoleContent>;

class VersionsTest : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        holdCompletions();
        makePage();
        // Ctrl+Z is the window's shortcut.
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    // Asks in the shown chat and answers the request it makes.
    void exchange(const QString& question, const QString& answer) {
        const size_t sent = held.requests().size();
        typeAndEnter(question);
        ASSERT_TRUE(waitForRequests(sent + 1));
        answerLast(answer);
    }
    void answerLast(const QString& answer) {
        const size_t count = page->Current()->Messages.size();
        held.answer(held.requests().size() - 1, completionReply(answer));
        ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == count + 1; }));
    }
    Msgs shown() const { return messagesOf(page->Current()->Messages); }
    Msgs lastSent() const { return sentMessages(held.requests().back()); }

    // Opens the context menu of a message's bubble from the keyboard (Shift+F10) and picks an
    // entry with the keys, as a person without a mouse does. False when it is not there.
    bool pick(int message, const QString& entry) {
        const int at = page->ChatPanel->indexOfMessage(page->Current().get(), message);
        if (at < 0)
            return false;
        page->ChatScroll->setFocus(Qt::TabFocusReason);
        page->ChatScroll->setFocusedIndex(at);
        QTest::keyClick(page->ChatScroll, Qt::Key_F10, Qt::ShiftModifier);
        QMenu* menu = nullptr;
        if (!waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }))
            return false;
        QAction* found = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry && a->isEnabled())
                found = a;
        if (!found) {
            menu->close();
            return false;
        }
        while (menu->activeAction() != found) {
            QTest::keyClick(menu, Qt::Key_Down);
            if (menu->activeAction() == menu->actions().front() && found != menu->actions().front() &&
                menu->property("wrapped").toBool())
                return false;
            menu->setProperty("wrapped", true);
        }
        QTest::keyClick(menu, Qt::Key_Return);
        // The window has the keys again once the menu is gone.
        if (!waitUntil([&] { return !QApplication::activePopupWidget(); }))
            return false;
        page->activateWindow();
        return QTest::qWaitForWindowActive(page.get());
    }
    // The switcher's button under a message, read as a screen reader reads it, pressed through
    // its accessible action.
    bool press(int message, const QString& name) {
        for (const ElementPtr& e : page->versionSwitcher->linesAt(message)) {
            QAccessibleInterface* iface = page->ChatScroll->accessibleChild(page->ChatPanel->indexOf(e));
            if (iface && iface->role() == QAccessible::Button && iface->text(QAccessible::Name) == name) {
                iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                return true;
            }
        }
        return false;
    }
    // The switcher's count under a message («Версия 2 / 3»), once it is placed.
    QString counter(int message) {
        QString text;
        waitUntil([&] {
            const std::vector<ElementPtr> lines = page->versionSwitcher->linesAt(message);
            text = lines.empty() ? QString() : lines.front()->textBlock.text;
            return !text.isEmpty();
        });
        return text;
    }
    // The file's shown messages of the first chat, and whether it holds versions.
    Json savedChat() {
        Json chat;
        waitUntil([&] {
            if (page->fileWorkRunning() || !page->chatsSaved())
                return false;
            const Json file = json::parse(chatsFileBytes());
            chat = file.empty() ? Json() : file[0];
            return true;
        });
        return chat;
    }
    static Msgs msgsOf(const Json& chat) {
        Msgs out;
        for (const Json& m : chat.at("messages"))
            out.emplace_back(json::namedString(m, "role", {}), json::namedString(m, "content", {}));
        return out;
    }
};

const QString Prev = QString::fromUtf8(VersionSwitcher::PreviousText);
const QString Next = QString::fromUtf8(VersionSwitcher::NextText);

} // namespace

// Three answers to one question: ‹ 3 / 3 ›; each asking again sends the history up to the
// question byte for byte as the first time, and switching changes what the next request carries.
TEST_F(VersionsTest, ThreeAnswersToOneQuestionAndTheNextRequestCarriesTheShownOne) {
    AccessibilityEvents a11y;
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("вопрос"), QStringLiteral("первый")));
    for (const char* answer : {"второй", "третий"}) {
        const size_t sent = held.requests().size();
        ASSERT_TRUE(pick(1, QStringLiteral("Ответить заново")));
        ASSERT_TRUE(waitForRequests(sent + 1));
        EXPECT_EQ(held.requests().back().body, held.requests().front().body);
        ASSERT_NO_FATAL_FAILURE(answerLast(QString::fromUtf8(answer)));
    }
    EXPECT_EQ(held.requests().size(), 3u);
    EXPECT_EQ(shown(), (Msgs{{"user", "вопрос"}, {"assistant", "третий"}}));
    EXPECT_EQ(counter(1), QStringLiteral("Версия 3 / 3"));
    EXPECT_FALSE(press(1, Next));
    ASSERT_TRUE(press(1, Prev));
    EXPECT_EQ(shown(), (Msgs{{"user", "вопрос"}, {"assistant", "второй"}}));
    EXPECT_TRUE(waitUntil([&] { return counter(1) == QStringLiteral("Версия 2 / 3"); }));
    EXPECT_EQ(lastShown(4)[0], QStringLiteral("второй"));
    // The file: the shown branch as the messages, the others in the member.
    const Json saved = savedChat();
    EXPECT_EQ(msgsOf(saved), shown());
    EXPECT_TRUE(saved.contains("versions"));

    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("дальше"), QStringLiteral("ответ")));
    EXPECT_EQ(lastSent(), (Msgs{{"user", "вопрос"}, {"assistant", "второй"}, {"user", "дальше"}}));
    // Its request's messages are the stored objects, nothing of the versions.
    const Json body = json::parse(held.requests().back().body);
    Json stored = Json::array();
    for (const Message& m : historyUpTo(page->Current()->Messages, page->Current()->Messages[2]))
        stored.push_back(*m);
    EXPECT_EQ(json::dump(body.at("messages")), json::dump(stored));
    EXPECT_EQ(held.requests().back().body.indexOf("первый"), -1);
    EXPECT_EQ(held.requests().back().body.indexOf("branches"), -1);

    // Later exchanges belong to the version they followed.
    ASSERT_TRUE(press(1, Next));
    EXPECT_EQ(shown(), (Msgs{{"user", "вопрос"}, {"assistant", "третий"}}));
    ASSERT_TRUE(waitUntil([&] { return counter(1) == QStringLiteral("Версия 3 / 3"); }));
    ASSERT_TRUE(press(1, Prev));
    EXPECT_EQ(
        shown(),
        (Msgs{{"user", "вопрос"}, {"assistant", "второй"}, {"user", "дальше"}, {"assistant", "ответ"}}));

    // Asked again and failed: no answer, yet the way back to the others is under the question.
    const size_t sent = held.requests().size();
    ASSERT_TRUE(pick(3, QStringLiteral("Ответить заново")));
    ASSERT_TRUE(waitForRequests(sent + 1));
    held.answer(sent, TestReply::json(502, "bad gateway"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("Ошибка")); }));
    EXPECT_EQ(shown(), (Msgs{{"user", "вопрос"}, {"assistant", "второй"}, {"user", "дальше"}}));
    EXPECT_EQ(counter(2), QStringLiteral("Версия 2 / 2"));
    ASSERT_TRUE(press(2, Prev));
    EXPECT_EQ(shown().back(), (RoleContent{"assistant", "ответ"}));
}

// Edit then send: Up in the empty box takes the last question back, marked «Редактирование»;
// Escape leaves everything as it was; the edited send carries the edited history, the earlier
// version is kept, and switching back shows it, also after a restart.
TEST_F(VersionsTest, AnEditedQuestionReplacesWhatFollowedItAndKeepsItAsAVersion) {
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("первый"), QStringLiteral("ответ 1")));
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("второй"), QStringLiteral("ответ 2")));
    const Msgs before = shown();
    type(QStringLiteral("черновик"));
    // Up with text in the box moves in the text, as before.
    QTest::keyClick(page->InputBox, Qt::Key_Up);
    EXPECT_FALSE(page->isEditing());
    page->InputBox->clear();
    QTest::keyClick(page->InputBox, Qt::Key_Up);
    ASSERT_TRUE(page->isEditing());
    EXPECT_TRUE(page->EditBar->isVisible());
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("второй"));
    QTest::keyClick(page->InputBox, Qt::Key_Escape);
    EXPECT_FALSE(page->isEditing());
    EXPECT_FALSE(page->EditBar->isVisible());
    EXPECT_EQ(page->InputBox->toPlainText(), QString());
    EXPECT_EQ(shown(), before);

    // The way out is a button to a screen reader too.
    QTest::keyClick(page->InputBox, Qt::Key_Up);
    ASSERT_TRUE(page->isEditing());
    auto* cancel = page->EditBar->findChild<QToolButton*>(QStringLiteral("CancelEditBtn"));
    ASSERT_TRUE(cancel);
    QAccessibleInterface* way = QAccessible::queryAccessibleInterface(cancel);
    ASSERT_TRUE(way);
    EXPECT_EQ(way->role(), QAccessible::Button);
    EXPECT_EQ(way->text(QAccessible::Name), QStringLiteral("Отменить редактирование"));
    way->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(page->isEditing());
    EXPECT_EQ(shown(), before);

    // «Изменить» on the first question, from its context menu.
    ASSERT_TRUE(pick(0, QStringLiteral("Изменить")));
    ASSERT_TRUE(page->isEditing());
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("первый"));
    type(QStringLiteral(" иначе"));
    QTest::keyClick(page->InputBox, Qt::Key_Return);
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(lastSent(), (Msgs{{"user", "первый иначе"}}));
    EXPECT_FALSE(page->EditBar->isVisible());
    ASSERT_NO_FATAL_FAILURE(answerLast(QStringLiteral("ответ иначе")));
    EXPECT_EQ(shown(), (Msgs{{"user", "первый иначе"}, {"assistant", "ответ иначе"}}));
    EXPECT_EQ(counter(0), QStringLiteral("Версия 2 / 2"));
    ASSERT_TRUE(press(0, Prev));
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(msgsOf(savedChat()), before);

    closePage();
    makePage();
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(counter(0), QStringLiteral("Версия 1 / 2"));
    ASSERT_TRUE(press(0, Next));
    EXPECT_EQ(shown(), (Msgs{{"user", "первый иначе"}, {"assistant", "ответ иначе"}}));
}

// «Новый чат отсюда»: the conversation up to the message, «<title> (копия)», right after the
// chat, selected, on disk.
TEST_F(VersionsTest, AForkCopiesTheConversationUpToTheMessage) {
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("первый"), QStringLiteral("ответ 1")));
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("второй"), QStringLiteral("ответ 2")));
    const ChatPtr source = page->Current();
    QTest::mouseClick(page->NewChatBtn, Qt::LeftButton);
    page->SwitchChat(0);
    ASSERT_EQ(page->Current(), source);
    // The chat's own settings go with the fork; a member naming the chat itself does not.
    setChatMember(*source, "settings", Json::parse(R"({"model":"m"})"));
    setChatMember(*source, "id", Json("source"));
    ASSERT_TRUE(pick(1, QStringLiteral("Новый чат отсюда")));
    ASSERT_NE(chatMember(*page->Current(), "settings"), nullptr);
    EXPECT_EQ(chatMember(*page->Current(), "settings")->dump(), R"({"model":"m"})");
    EXPECT_EQ(chatMember(*page->Current(), "id"), nullptr);
    const QString title = source->Title + QStringLiteral(" (копия)");
    EXPECT_EQ(titles()[1], title);
    EXPECT_EQ(page->currentRow(), 1);
    EXPECT_EQ(shown(), (Msgs{{"user", "первый"}, {"assistant", "ответ 1"}}));
    EXPECT_EQ(messagesOf(source->Messages).size(), 4u);
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 3 && savedChats()[1].first == title; }));
    EXPECT_EQ(savedChats()[1].second, shown());
}

// Deleting: one exchange goes without a question; more than one asks first; Ctrl+Z and
// «Вернуть» bring it back, on disk too.
TEST_F(VersionsTest, ADeletionAsksOnlyForMoreThanOneExchangeAndIsUndone) {
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("первый"), QStringLiteral("ответ 1")));
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("второй"), QStringLiteral("ответ 2")));
    const Msgs all = shown();
    ASSERT_TRUE(pick(2, QStringLiteral("Удалить сообщение")));
    EXPECT_EQ(shown(), (Msgs{{"user", "первый"}, {"assistant", "ответ 1"}}));
    EXPECT_EQ(msgsOf(savedChat()), shown());
    page->ChatScroll->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(page->ChatScroll, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shown(), all);
    EXPECT_EQ(msgsOf(savedChat()), all);
    EXPECT_TRUE(panelShows(QStringLiteral("второй")));

    // The first question takes both exchanges: asked first; «Отмена» keeps them.
    for (const bool confirm : {false, true}) {
        ASSERT_TRUE(pick(0, QStringLiteral("Удалить сообщение")));
        ContentDialog* dialog = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (dialog = page->findChild<ContentDialog*>()) && dialog->isVisible(); }));
        QTest::mouseClick(confirm ? dialog->primaryButton() : dialog->secondaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !page->findChild<ContentDialog*>(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(), confirm ? Msgs{} : all);
    }
    EXPECT_TRUE(msgsOf(savedChat()).empty());
    EXPECT_FALSE(panelShows(QStringLiteral("второй")));
    // «Вернуть» in the conversation, a button to a screen reader.
    const int undo = [&] {
        const std::vector<QString> texts = panelTexts();
        return int(std::find(texts.begin(), texts.end(), QStringLiteral("Вернуть")) - texts.begin());
    }();
    QAccessibleInterface* iface = page->ChatScroll->accessibleChild(undo);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(shown(), all);
    EXPECT_EQ(msgsOf(savedChat()), all);
    EXPECT_FALSE(panelShows(QStringLiteral("Вернуть")));
}

// The search across chats finds text in a version not shown, and the chat opens with that
// version shown and the match found in it.
TEST_F(VersionsTest, TheSearchAcrossChatsFindsAnotherVersionAndOpensIt) {
    ASSERT_NO_FATAL_FAILURE(exchange(QStringLiteral("вопрос"), QStringLiteral("старый ответ про квазар")));
    const size_t sent = held.requests().size();
    ASSERT_TRUE(pick(1, QStringLiteral("Ответить заново")));
    ASSERT_TRUE(waitForRequests(sent + 1));
    ASSERT_NO_FATAL_FAILURE(answerLast(QStringLiteral("новый ответ")));
    const ChatPtr asked = page->Current();
    QTest::mouseClick(page->NewChatBtn, Qt::LeftButton);
    ASSERT_NE(page->Current(), asked);

    page->Split->setIsPaneOpen(true);
    page->ChatSearchBox->setFocus();
    typeText(page->ChatSearchBox, QStringLiteral("КВАЗАР"));
    ASSERT_TRUE(waitUntil([&] { return page->ChatsList->isRowHidden(1); }));
    EXPECT_FALSE(page->ChatsList->isRowHidden(0));
    const QRect rect = page->ChatsList->visualRect(page->chatListModel()->index(0));
    QTest::mouseClick(page->ChatsList->viewport(), Qt::LeftButton, {},
                      ChatListDelegate::titleRect(rect).center());
    ASSERT_EQ(page->Current(), asked);
    EXPECT_EQ(shown(), (Msgs{{"user", "вопрос"}, {"assistant", "старый ответ про квазар"}}));
    EXPECT_TRUE(page->findBar->isVisible());
    EXPECT_TRUE(waitUntil([&] { return page->findBar->countLabel()->text() == QStringLiteral("1 из 1"); }))
        << page->findBar->countLabel()->text().toStdString();
    EXPECT_EQ(counter(1), QStringLiteral("Версия 1 / 2"));
    EXPECT_EQ(msgsOf(savedChat()), shown());
}

// A file written with versions opens with them; a switch that replaces hundreds of messages
// shows the other branch whole, and the way back brings every message back.
TEST_F(VersionsTest, AFileWithVersionsOpensWithThemAndALongBranchSwitchesWhole) {
    QByteArray messages;
    for (int i = 0; i < 300; ++i)
        messages += (i ? "," : "") + QByteArray(R"({"role":"user","content":"q)") + QByteArray::number(i) +
                    R"("},{"role":"assistant","content":"a)" + QByteArray::number(i) + R"("})";
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(
        R"([{"title":"Длинный","messages":[)" + messages +
        R"(],"versions":[{"at":1,"shown":0,"branches":[null,{"messages":[{"role":"assistant","content":"другой"}]}]}]}])"));
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    const ChatPtr chat = page->Current();
    ASSERT_EQ(chat->Messages.size(), 600u);
    EXPECT_EQ(counter(1), QStringLiteral("Версия 1 / 2"));
    ASSERT_TRUE(press(1, Next));
    EXPECT_EQ(shown(), (Msgs{{"user", "q0"}, {"assistant", "другой"}}));
    EXPECT_TRUE(panelShows(QStringLiteral("другой")));
    EXPECT_FALSE(panelShows(QStringLiteral("a299")));
    EXPECT_EQ(page->ChatPanel->indexOfMessage(chat.get(), 2), -1);
    EXPECT_TRUE(waitUntil([&] { return counter(1) == QStringLiteral("Версия 2 / 2"); }));
    ASSERT_TRUE(press(1, Prev));
    ASSERT_EQ(chat->Messages.size(), 600u);
    EXPECT_GE(page->ChatPanel->indexOfMessage(chat.get(), 599), 0);
    EXPECT_EQ(page->ChatPanel->at(page->ChatPanel->indexOfMessage(chat.get(), 599))->textBlock.text,
              QStringLiteral("a299"));
    EXPECT_EQ(msgsOf(savedChat()).size(), 600u);
}
