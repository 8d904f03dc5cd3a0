// The page's keys, pressed where the user types: new chat, next and previous chat (passing
// over rows a search hides), rename, settings, copy the last answer.
#include "StoreFixture.h"
#include "platform/ContentDialog.h"
#include "platform/SplitView.h"
#include "store/ChatListModel.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <sys/stat.h>
#include <tuple>

namespace {

class ShortcutsTest : public StoreFixture {
protected:
    // Chat A ends with a question, so its last answer is not its last message. The letter q occurs
    // in A alone, which the search test relies on.
    void openPage() {
        writeChatsFile(R"([{"title":"A","messages":[{"role":"user","content":"q1"},
                                                     {"role":"assistant","content":"первый ответ"},
                                                     {"role":"user","content":"q2"},
                                                     {"role":"assistant","content":"последний ответ"},
                                                     {"role":"user","content":"q3"}]},
                           {"title":"B","messages":[]},{"title":"C","messages":[]}])");
        makePage();
        page->Split->setIsPaneOpen(true);
        page->activateWindow();
        // Qt gives a widget keyboard focus only while its window is active, so setFocus has to
        // come after this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        page->InputBox->setFocus();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods) {
        // Sends the key to whichever widget has the focus, as a real key press would go, and to
        // the input box when none has it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : page->InputBox;
        QTest::keyClick(target, key, mods);
    }
    // Returns null when no dialog is showing, so callers can poll it both for opening and for
    // closing. Dialogs that are hidden but not yet destroyed are passed over.
    static ContentDialog* openDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ContentDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
};

} // namespace

TEST_F(ShortcutsTest, NextAndPreviousChatWrapAndPassOverHiddenRows) {
    openPage();
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier,
                                ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int after;
    };
    // Starting at row 0, the rows go 1, 2, 0 forwards and then 2, 1, 0 backwards, so both ends are
    // crossed. Qt reports Tab with Shift held as Key_Backtab, hence the separate key.
    const Step steps[] = {
        {Qt::Key_Tab, ctrl, 1},          {Qt::Key_PageDown, ctrl, 2}, {Qt::Key_Tab, ctrl, 0}, // wraps
        {Qt::Key_Backtab, ctrlShift, 2}, {Qt::Key_PageUp, ctrl, 1},   {Qt::Key_PageUp, ctrl, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(QKeySequence(s.key | s.mods).toString().toStdString());
        press(s.key, s.mods);
        EXPECT_EQ(page->currentRow(), s.after);
        // The page's own row and the list's highlighted row are checked separately, since one
        // could move without the other.
        EXPECT_EQ(page->ChatsList->currentIndex().row(), s.after);
    }
    EXPECT_TRUE(page->InputBox->hasFocus()) << "the keys leave the focus where the user types";

    // A search that hides B: the next chat after A is C.
    page->ChatSearchBox->setText(QStringLiteral("q"));
    // The filter may take effect later than setText, so the key waits until the row is really
    // hidden.
    ASSERT_TRUE(waitUntil([&] { return page->ChatsList->isRowHidden(1); }));
    page->InputBox->setFocus();
    press(Qt::Key_Tab, ctrl);
    EXPECT_EQ(page->currentRow(), 0) << "only A matches: there is no other chat to go to";
    page->ChatSearchBox->clear();
}

TEST_F(ShortcutsTest, NewChatRenameSettingsAndCopyTheLastAnswer) {
    openPage();
    // Comes before the new chat is made, because the copy is taken from the current chat and A is
    // the one with answers.
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("последний ответ"));

    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(page->chatCount(), 4);
    EXPECT_EQ(page->currentRow(), 3);
    EXPECT_TRUE(panelShows(QStringLiteral("Создан новый чат.")));

    press(Qt::Key_F2, Qt::NoModifier);
    QLineEdit* box = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (box = page->ChatsList->findChild<QLineEdit*>()) && box->hasFocus(); }));
    EXPECT_EQ(box->text(), page->Current()->Title);
    QTest::keyClick(box, Qt::Key_Escape);

    // Puts the focus back explicitly, so the next key does not depend on where closing the editor
    // left it.
    page->InputBox->setFocus();
    press(Qt::Key_Comma, Qt::ControlModifier);
    ContentDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
    EXPECT_EQ(dialog->title(), QStringLiteral("Настройки"));
    dialog->close();
    waitUntil([&] { return openDialog() == nullptr; });
}

// Renaming that ends with the title as it was leaves the chat file alone: not rewritten, not
// even with the same bytes.
TEST_F(ShortcutsTest, ARenameThatChangesNothingWritesNothing) {
    openPage();
    // Lets any save left over from opening the page finish first, so it is not counted as the work
    // of a rename.
    flushSaves();
    // A file replaced by renaming another over it gets a new inode, and one written in place gets
    // a new modification time, so a rewrite shows even when the bytes are the same. EXPECT is used
    // because ASSERT cannot return from a lambda that yields a value.
    const auto fileIdentity = [this] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(chatsPath()).constData(), &st), 0);
        return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    // The case that really renames must stay last: the one before it types "A" and counts as no
    // change only while the title is still A.
    const struct Case {
        const char* name;
        const char* typed; // nullptr: nothing typed
        Qt::Key key;       // Qt::Key_unknown: the focus goes to the input box instead
        bool changes;
    } cases[] = {
        {"Escape", nullptr, Qt::Key_Escape, false},
        {"a new title typed, then Escape", "Другое", Qt::Key_Escape, false},
        {"Enter", nullptr, Qt::Key_Return, false},
        {"the focus moves on", nullptr, Qt::Key_unknown, false},
        {"the same title typed again, Enter", "A", Qt::Key_Return, false},
        {"a new title, Enter", "Новое", Qt::Key_Return, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->InputBox->setFocus();
        const auto before = fileIdentity();
        press(Qt::Key_F2, Qt::NoModifier);
        // Reset for each case. Asking for the focus too keeps the wait going if an editor from an
        // earlier case is still found.
        QLineEdit* box = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (box = page->ChatsList->findChild<QLineEdit*>()) && box->hasFocus(); }));
        // Selecting everything makes the typed text replace the title instead of being added to
        // it.
        if (c.typed) {
            box->selectAll();
            typeText(box, QString::fromUtf8(c.typed));
        }
        if (c.key != Qt::Key_unknown)
            QTest::keyClick(box, c.key);
        // For the case without a key, this move is what ends the edit; for the others it only
        // returns the focus for the next round.
        page->InputBox->setFocus();
        ASSERT_TRUE(waitUntil([&] { return page->InputBox->hasFocus(); }));
        // Handles events queued by the end of the edit before the flush, so a save they ask for
        // falls inside the comparison.
        QCoreApplication::processEvents();
        flushSaves();
        EXPECT_EQ(fileIdentity() != before, c.changes);
    }
}
