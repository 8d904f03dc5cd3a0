#include "PageFixture.h"
#include "app/Frame.h"
#include "platform/Json.h"

#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QTest>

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
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chatsPath()) && !page->_ioLock.isHeld(); }));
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
