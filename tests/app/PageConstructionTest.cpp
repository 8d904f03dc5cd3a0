/*
 * Checks the main page as built: its state before the chats are loaded, the place of its named
 * elements, and what the keyboard and a screen reader can reach. Construction only starts the
 * load, and the chats arrive later from the event loop, so the tests look either straight after
 * the constructor or after waiting for a current chat. One test puts the page in a real Frame,
 * because focus and the title belong to an active window.
 */
#include "PageFixture.h"
#include "WorkerGate.h"
#include "app/Frame.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "platform/FontIcon.h"
#include "platform/SplitView.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <set>

class PageConstructionTest : public PageFixture {};

TEST_F(PageConstructionTest, RightAfterConstructionBeforeTheLoad) {
    // Built directly and not waited for, so the checks below see the page while no chat is loaded:
    // index -1, no current chat, an empty list.
    page = std::make_unique<MainPage>(ctx);
    EXPECT_TRUE(page->_contentLoaded);
    EXPECT_FALSE(page->SendBtn->isEnabled());
    // The icon's colour goes with the button's state: opaque grey while sending is disabled, white
    // once there is text to send.
    EXPECT_EQ(page->SendIcon->Foreground(), 0xFF808080u);
    EXPECT_FALSE(page->ModeBtn->isChecked());
    EXPECT_EQ(page->ModeIcon->Glyph(), QString(QChar(0xE77B)));
    EXPECT_EQ(page->ModeBtn->toolTip(), QStringLiteral("Режим: GPT"));
    EXPECT_EQ(page->InputBox->placeholderText(), QStringLiteral("Введите сообщение…"));
    EXPECT_EQ(page->currentChatIndex, -1);
    EXPECT_EQ(page->Current(), nullptr);
    EXPECT_TRUE(page->allChats.empty());
    EXPECT_EQ(page->userMsgCount, 0);
    EXPECT_EQ(page->searchHintBubble, nullptr);
    // The load may already hold the lock here; what is ruled out is a held lock with someone
    // queued behind it.
    EXPECT_FALSE(page->_ioLock.isHeld() && page->_ioLock.waiting() > 0);

    // The TextChanged subscription is the constructor's own: typing at once enables sending.
    typeText(page->InputBox, QStringLiteral("привет"));
    EXPECT_TRUE(page->SendBtn->isEnabled());
    EXPECT_EQ(page->SendIcon->Foreground(), 0xFFFFFFFFu);
}

// However fast the chat file is read, the load ends after the constructor, from the event loop.
TEST_F(PageConstructionTest, AChatFileReadBeforeItIsAwaitedStillLoadsAfterTheConstructor) {
    WorkerGate gate;
    gate.setMode(WorkerGate::Mode::Inline); // the read is done before the load waits for it
    ctx.startWorker = gate.launcher();
    page = std::make_unique<MainPage>(ctx);
    // The one worker has already run inside the constructor, yet the page still shows no chat: a
    // finished read must not make the load go on within the constructor.
    EXPECT_EQ(gate.started(), 1);
    EXPECT_EQ(page->Current(), nullptr);
    EXPECT_EQ(page->chatCount(), 0);
    EXPECT_EQ(page->ChatPanel->count(), 0);
    // Waiting lets the event loop run, and only then does the load finish.
    ASSERT_TRUE(waitUntil([&] { return page->Current() != nullptr; }));
    EXPECT_EQ(page->chatCount(), 1);
}

TEST_F(PageConstructionTest, EveryNamedElementExistsInItsPlace) {
    makePage();
    MainPage& p = *page;
    const QWidget* widgets[] = {p.Split,   p.NewChatBtn, p.ChatsList, p.SettingsBtn, p.ChatScroll, p.InputBox,
                                p.ModeBtn, p.SendBtn,    p.SendIcon,  p.ModeIcon,    p.ChatsBtn};
    for (const QWidget* w : widgets)
        EXPECT_NE(w, nullptr);
    // Checked first, since the comparison below would also hold if both sides were null.
    ASSERT_NE(p.ChatPanel, nullptr);
    EXPECT_EQ(p.ChatScroll->panel(), p.ChatPanel);
    EXPECT_TRUE(p.SendBtn->isAncestorOf(p.SendIcon));
    EXPECT_TRUE(p.ModeBtn->isAncestorOf(p.ModeIcon));
    EXPECT_TRUE(p.ModeBtn->isCheckable());
    EXPECT_TRUE(p.Split->pane()->isAncestorOf(p.ChatsList));
    EXPECT_TRUE(p.Split->pane()->isAncestorOf(p.NewChatBtn));
    EXPECT_TRUE(p.Split->pane()->isAncestorOf(p.SettingsBtn));
    // The button that opens the pane must stand outside it, or closing the pane would take away
    // the way to open it again.
    EXPECT_FALSE(p.Split->pane()->isAncestorOf(p.ChatsBtn));
}

TEST_F(PageConstructionTest, ASecondInitializeComponentDoesNothing) {
    makePage();
    MainPage& p = *page;
    // The search is recursive and compares pointers, so a child added, removed or replaced at any
    // depth makes the lists differ.
    const QList<QObject*> before = p.findChildren<QObject*>();
    QPlainTextEdit* input = p.InputBox;
    ConversationPanel* panel = p.ChatPanel;
    p.InitializeComponent();
    EXPECT_EQ(p.findChildren<QObject*>(), before);
    EXPECT_EQ(p.InputBox, input);
    EXPECT_EQ(p.ChatPanel, panel);
    // Still wired once: one click of the new-chat button makes one chat.
    const int chats = p.chatCount();
    // A second connection would make two chats from this click: 1 would become 3, not 2.
    p.NewChatBtn->click();
    EXPECT_EQ(p.chatCount(), chats + 1);
}

TEST_F(PageConstructionTest, ThePaneButtonStaysReachableWithThePaneClosed) {
    makePage();
    page->Split->setIsPaneOpen(false);
    // isVisibleTo asks whether the widget would show if the page did, so the answer does not
    // depend on the page being on screen.
    EXPECT_FALSE(page->ChatsList->isVisibleTo(page.get()));
    EXPECT_TRUE(page->ChatsBtn->isVisibleTo(page.get()));
    page->ChatsBtn->click();
    EXPECT_TRUE(page->Split->IsPaneOpen());
    EXPECT_TRUE(page->ChatsList->isVisibleTo(page.get()));
}

// What a screen reader is told, read through the accessibility interfaces AT-SPI is fed from.
QString accessibleName(QObject* o) {
    // The query gives null for an object without an accessibility interface; the empty name then
    // fails the comparison and nothing is dereferenced.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QString();
}

TEST_F(PageConstructionTest, ControlsCarryRussianNamesAndIconButtonsTooltips) {
    makePage();
    struct Named {
        QWidget* w;
        const char* name;
        // False means the tooltip is not checked, not that there is none.
        bool tooltip;
        const char* tip = nullptr; // when not the name: the name and the control's shortcut
    };
    const Named named[] = {
        {page->SendBtn, "Отправить", true},
        {page->NewChatBtn, "Новый чат", true, "Новый чат (Ctrl+N)"},
        {page->SettingsBtn, "Настройки", true, "Настройки (Ctrl+,)"},
        {page->ChatsBtn, "Чаты", true},
        {page->ModeBtn, "Режим: GPT", true},
        {page->InputBox, "Сообщение", false},
        {page->ChatsList, "Список чатов", false},
        {page->ChatScroll, "Переписка", false},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(accessibleName(n.w), QString::fromUtf8(n.name));
        if (n.tooltip) {
            // Without a tip of its own the tooltip must equal the name: "Отправить" for the send
            // button, but "Новый чат (Ctrl+N)" for the new-chat button named "Новый чат".
            EXPECT_EQ(n.w->toolTip(), QString::fromUtf8(n.tip ? n.tip : n.name));
        }
    }
    // The mode button's name follows the mode, like its tooltip.
    page->ModeBtn->click();
    EXPECT_EQ(accessibleName(page->ModeBtn), QStringLiteral("Режим: Поиск (Google)"));

    // Each chat is read by its title, and the box that edits it has a name of its own.
    const QModelIndex first = page->ChatsList->model()->index(0, 0);
    // A row is not a widget with a name of its own, so its accessible text is read from the model.
    EXPECT_EQ(first.data(Qt::AccessibleTextRole).toString(), chat(0)->Title);
    // The title box is there only while a title is edited, so editing has to start before the
    // search for it.
    page->ChatsList->edit(first);
    auto* title = page->ChatsList->findChild<QLineEdit*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(accessibleName(title), QStringLiteral("Название чата"));
}

TEST_F(PageConstructionTest, TheWindowOpensWithTheInputFocusedAndTabReachesEveryControl) {
    Frame frame;
    frame.setContent(new MainPage(ctx));
    auto* p = qobject_cast<MainPage*>(frame.Content());
    ASSERT_TRUE(waitUntil([&] { return p->Current() != nullptr; }));
    frame.Activate();
    // Qt reports a focus widget only for an active window, so the focus checks have to wait for
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quillet"));
    EXPECT_EQ(QApplication::focusWidget(), p->InputBox);

    typeText(p->InputBox, QStringLiteral("текст")); // so the send button takes the focus too
    std::set<QWidget*> reached;
    // Thirty presses are well over the eight controls looked for, which leaves room for other
    // stops on the way. No order is asked for, but a control that kept Tab for itself, as a text
    // box can, would hold the focus and leave the later ones unreached.
    for (int i = 0; i < 30; ++i) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        reached.insert(w);
        QTest::keyClick(w, Qt::Key_Tab);
    }
    // The casts give the braced list one element type; without them the differing pointer types
    // would not compile.
    for (QWidget* w : {static_cast<QWidget*>(p->ChatsBtn), static_cast<QWidget*>(p->NewChatBtn),
                       static_cast<QWidget*>(p->ChatsList), static_cast<QWidget*>(p->SettingsBtn),
                       static_cast<QWidget*>(p->ChatScroll), static_cast<QWidget*>(p->ModeBtn),
                       static_cast<QWidget*>(p->InputBox), static_cast<QWidget*>(p->SendBtn)})
        EXPECT_TRUE(reached.count(w)) << w->objectName().toStdString();
}

TEST_F(PageConstructionTest, QtsOwnTextsAreRussian) {
    makePage(false);
    // The caller owns the menu that createStandardContextMenu returns.
    std::unique_ptr<QMenu> menu(page->InputBox->createStandardContextMenu());
    QStringList texts;
    // An action's text may carry its shortcut after a tab: "&Копировать", a tab and "Ctrl+C" is
    // cut to "&Копировать", so that whole entries can be compared.
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().section(u'\t', 0, 0); // without the shortcut
    // With an empty list the checks for English texts would pass without proving anything.
    ASSERT_FALSE(texts.isEmpty());
    for (const char* english : {"&Undo", "&Copy", "&Paste", "Select All"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << texts.join(u'|').toStdString();
    // The absence of English alone could come from changed wording, so one translated entry is
    // looked for as well, with its mnemonic mark.
    EXPECT_TRUE(texts.contains(QStringLiteral("&Копировать"))) << texts.join(u'|').toStdString();
}
