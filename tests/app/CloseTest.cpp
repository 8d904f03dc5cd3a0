#include "HeldServer.h"
#include "PageFixture.h"
#include "WorkerGate.h"
#include "app/Frame.h"
#include "chatview/ConversationPanel.h"
#include "platform/Json.h"

#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>

// Calls back when the watched widget is hidden.
class HideWatch : public QObject {
public:
    explicit HideWatch(std::function<void()> onHide) : m_onHide(std::move(onHide)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide)
            m_onHide();
        return false;
    }

private:
    std::function<void()> m_onHide;
};

class CloseTest : public PageFixture {
protected:
    Frame frame;
    MainPage* p = nullptr;

    void openWindow() {
        frame.setContent(new MainPage(ctx));
        p = qobject_cast<MainPage*>(frame.Content());
        ASSERT_TRUE(waitUntil([&] { return p->Current() != nullptr && QFile::exists(chatsPath()); }));
        frame.Activate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    }
    QByteArray fileBytes() const {
        QFile f(chatsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool shows(const MainPage* page, const QString& text) {
        for (const ElementPtr& e : page->ChatPanel->children())
            if (e->textBlock.text == text)
                return true;
        return false;
    }
    void closeAndWait() {
        frame.close();
        ASSERT_TRUE(waitUntil([&] { return !frame.isVisible(); }));
    }
};

TEST_F(CloseTest, AQuestionWithoutItsAnswerIsSavedBeforeTheWindowCloses) {
    openWindow();
    // What a send leaves behind while its request is pending, or after it failed: a message
    // that no save has written yet.
    p->Current()->Messages.push_back(MakeMsg(QStringLiteral("user"), QStringLiteral("вопрос без ответа")));
    frame.close();
    EXPECT_TRUE(frame.isVisible()) << "the window closed before the save";
    ASSERT_TRUE(waitUntil([&] { return !frame.isVisible(); }));
    EXPECT_TRUE(QString::fromUtf8(fileBytes()).contains(QStringLiteral("вопрос без ответа")));
}

// A chat member changed alone (a chat's versions, its settings) is a change the close saves.
TEST_F(CloseTest, AChangeOfAChatsOtherMembersAloneIsSavedBeforeTheWindowCloses) {
    openWindow();
    ASSERT_TRUE(waitUntil([&] { return p->chatsSaved() && !p->fileWorkRunning(); }));
    setChatMember(*p->Current(), "x", Json("новое"));
    EXPECT_FALSE(p->chatsSaved());
    closeAndWait();
    EXPECT_TRUE(QString::fromUtf8(fileBytes()).contains(QStringLiteral(R"("x":"новое")")));
}

TEST_F(CloseTest, ATitleBeingTypedIsSavedWhenTheWindowCloses) {
    openWindow();
    const QModelIndex first = p->ChatsList->model()->index(0, 0);
    p->ChatsList->setCurrentIndex(first);
    p->ChatsList->edit(first);
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (editor = p->ChatsList->findChild<QLineEdit*>()) && editor->isVisible(); }));
    editor->setFocus();
    editor->selectAll();
    typeText(editor, QStringLiteral("Новое имя"));
    closeAndWait();
    EXPECT_TRUE(QString::fromUtf8(fileBytes()).contains(QStringLiteral("Новое имя")));
}

TEST_F(CloseTest, ClosingWithNothingNewKeepsTheFile) {
    openWindow();
    ASSERT_TRUE(runTask([](MainPage* page) -> QCoro::Task<bool> {
        co_await page->FlushSavesAsync();
        co_return true;
    }(p)));
    const QByteArray before = fileBytes();
    closeAndWait();
    EXPECT_EQ(fileBytes(), before);
}

// The page goes away without the window's close (as at the end of a run): the title box's
// last commit must find a whole page, and the title reaches the file.
TEST_F(CloseTest, APageDestroyedWhileATitleIsTypedStillSavesIt) {
    makePage();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chatsPath()) && !page->fileWorkRunning(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    const QModelIndex first = page->ChatsList->model()->index(0, 0);
    page->ChatsList->setCurrentIndex(first);
    page->ChatsList->edit(first);
    QLineEdit* editor = page->ChatsList->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    editor->selectAll();
    typeText(editor, QStringLiteral("Последнее имя"));
    page.reset();
    EXPECT_TRUE(
        waitUntil([&] { return QString::fromUtf8(fileBytes()).contains(QStringLiteral("Последнее имя")); }));
}

// A close whose saves hang or fail keeps the window open with the save's error, and then the
// next close ends at once.
TEST_F(CloseTest, ACloseThatCannotSaveKeepsTheWindowOpenAndTheNextCloseEndsAtOnce) {
    const struct Case {
        const char* name;
        WorkerGate::Mode mode;
        const char* error;
    } cases[] = {
        {"the save hangs", WorkerGate::Mode::Hold,
         "Ошибка сохранения чатов: сохранение не закончилось за 0.3 с."},
        {"the save fails", WorkerGate::Mode::Fail,
         "Ошибка сохранения чатов: Не удалось запустить рабочий поток."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerGate gate;
        ctx.startWorker = gate.launcher();
        Frame window;
        window.setCloseTimeoutMs(300);
        window.setContent(new MainPage(ctx));
        auto* pg = qobject_cast<MainPage*>(window.Content());
        ASSERT_TRUE(
            waitUntil([&] { return pg->Current() && QFile::exists(chatsPath()) && !pg->fileWorkRunning(); }));
        window.Activate();
        const QByteArray before = fileBytes();
        gate.setMode(c.mode);
        pg->Current()->Messages.push_back(MakeMsg(QStringLiteral("user"), QString::fromUtf8(c.name)));

        window.close();
        ASSERT_TRUE(waitUntil([&] { return shows(pg, QString::fromUtf8(c.error)); }, 20000));
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isClosing());
        EXPECT_TRUE(shows(
            pg, QStringLiteral("Чаты не сохранены. Чтобы выйти без сохранения, закройте окно ещё раз.")));
        window.close();
        EXPECT_FALSE(window.isVisible()) << "the second close waited";
        EXPECT_EQ(fileBytes(), before);

        // The held save may end now, before the next case reads the folder.
        gate.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return !pg->fileWorkRunning(); }));
    }
}

// A close while an answer streams in ends the request as a stop does: what arrived is kept in
// the chat, in the form a stop gives it, and is on disk with the other changes by the time the
// window goes, also when the close's saves are slow.
TEST_F(CloseTest, AStreamUnderWayIsKeptAsAStopKeepsItBeforeTheWindowCloses) {
    HeldServer held;
    ctx.deployment.openAiHost = held.hostPort();
    WorkerGate gate;
    ctx.startWorker = gate.launcher();
    openWindow();
    p->SaveSetting(QStringLiteral("Stream"), QStringLiteral("true"));
    typeText(p->InputBox, QStringLiteral("вопрос"));
    QTest::keyClick(p->InputBox, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return held.requests().size() == 1; }));
    held.write(0, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                  R"(data: {"choices":[{"delta":{"content":"половина "}}]})"
                  "\n\n");
    ASSERT_TRUE(waitUntil([&] { return shows(p, QStringLiteral("половина ")); }));
    ASSERT_TRUE(waitUntil([&] { return p->chatsSaved() && !p->fileWorkRunning(); }));

    gate.setMode(WorkerGate::Mode::Hold);
    p->Current()->Title = QStringLiteral("новое имя");
    // What the file holds at the moment the window goes.
    QByteArray atHide;
    HideWatch watch([&] { atHide = fileBytes(); });
    frame.installEventFilter(&watch);
    const int closedBefore = held.closed();
    frame.close();
    ASSERT_TRUE(waitUntil(
        [&] {
            gate.releaseAll();
            gate.setMode(WorkerGate::Mode::Hold);
            return !frame.isVisible();
        },
        20000));
    gate.releaseAll();
    EXPECT_TRUE(waitUntil([&] { return held.closed() > closedBefore; })) << "the request was not ended";
    const Json saved = Json::parse(atHide.toStdString());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].at("title").get<std::string>(), "новое имя");
    EXPECT_EQ(saved[0].at("messages").dump(),
              R"([{"role":"user","content":"вопрос"},{"role":"assistant","content":"половина"}])");
}
