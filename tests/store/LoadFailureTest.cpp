// A load that fails before it has read the chat file: the error is shown, the window stays
// usable, and no save and no close writes over the file that was never read.
#include "StoreFixture.h"
#include "WorkerGate.h"

#include <QPlainTextEdit>
#include <QToolButton>

namespace {

class LoadFailureTest : public StoreFixture {
protected:
    WorkerGate gate;
    void SetUp() override {
        StoreFixture::SetUp();
        ctx.startWorker = gate.launcher();
        const QByteArray answer = R"({"choices":[{"message":{"role":"assistant","content":"ответ"}}]})";
        direct.reply(TestReply::json(200, answer));
    }
};

TEST_F(LoadFailureTest, AReadThatCannotStartShowsTheErrorAndNoSaveReplacesTheFile) {
    const QByteArray stored = R"([{"title":"важный","messages":[{"role":"user","content":"не потерять"}]}])";
    writeChatsFile(stored);
    gate.setMode(WorkerGate::Mode::Fail); // no thread for the read
    makePage(false);
    ASSERT_TRUE(waitUntil([&] { return !page->fileWorkRunning(); }));
    gate.setMode(WorkerGate::Mode::Thread);
    ASSERT_EQ(loadErrors(),
              QStringList{QStringLiteral("Ошибка загрузки чатов: Не удалось запустить рабочий поток.")})
        << panelTexts().size();
    EXPECT_EQ(gate.started(), 1);

    // Everything that saves: a new chat, a title, an exchange, the close.
    page->NewChatBtn->click();
    chat(0)->Title = QStringLiteral("другое имя");
    page->ChatTitle_LostFocus(nullptr);
    page->InputBox->setPlainText(QStringLiteral("вопрос"));
    page->SendBtn->click();
    ASSERT_TRUE(waitUntil([&] { return !panelTextsStartingWith(QStringLiteral("ответ")).isEmpty(); }));
    runTask(page->PrepareCloseAsync());

    EXPECT_EQ(chatsFileBytes(), stored);
    EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("chats.json")});
    // Each refused save says so.
    EXPECT_FALSE(saveErrors().isEmpty());
}

} // namespace
