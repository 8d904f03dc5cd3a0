/*
 * Drives the chat list of a real page window with mouse, keys and timers, and checks that four
 * things stay in step: the page's chats, the list model's rows, the view's current and selected
 * row, and the chats file on disk. A test usually writes a chats file, opens a page that loads it,
 * acts on rows found through the delegate's geometry, then calls flushSaves before comparing the
 * file. Signal spies on the model show that a refresh touches the changed rows alone, which is
 * what lets an open title box, the focus and held indexes survive it.
 */
#include "AccessibilityEvents.h"
#include "HeldServer.h"
#include "StoreFixture.h"
#include "platform/SplitView.h"
#include "store/ChatListDelegate.h"
#include "store/ChatListModel.h"
#include "store/ChatTag.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

namespace {

// The page, the file helpers and the row geometry come from StoreFixture; what is added here reads
// the list's side of the state, so that a test can set it against the page's own.
class ChatListTest : public StoreFixture {
protected:
    // A page whose file holds chats with these titles and no messages.
    void loadTitles(const std::vector<QString>& names) {
        // The file has to be in place before openPage, because the page made there is what loads
        // it.
        Json file = Json::array();
        for (const QString& n : names)
            file.push_back({{"title", json::toStd(n)}, {"messages", Json::array()}});
        writeChatsFile(json::dump(file));
        openPage();
    }
    // The pane is opened so that the rows can be clicked, and the window must be active because
    // hasFocus() is false for widgets of an inactive window. A failed ASSERT here returns from
    // this helper alone; the calling test goes on.
    void openPage() {
        makePage();
        page->Split->setIsPaneOpen(true);
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }

    void clickRow(int row) {
        // Scrolling comes first because the click is given in viewport coordinates: the rectangle
        // of a row out of sight, such as row 4999 of 5000, lies outside the viewport. Aiming at
        // the title's centre keeps the click off the rest of the row.
        page->ChatsList->scrollTo(page->chatListModel()->index(row));
        QTest::mouseClick(page->ChatsList->viewport(), Qt::LeftButton, {},
                          ChatListDelegate::titleRect(itemRect(row)).center());
    }
    // The view's current row, -1 when it has none. It is kept apart from page->currentRow()
    // because tests compare the two.
    int listRow() const { return page->ChatsList->currentIndex().row(); }
    // Qt keeps the selection separately from the current index, so a row can be current without
    // being selected. Comparing this with a vector of one row also catches a second row left
    // selected.
    std::vector<int> selectedRows() const {
        std::vector<int> out;
        for (const QModelIndex& i : page->ChatsList->selectionModel()->selectedIndexes())
            out.push_back(i.row());
        return out;
    }
    // Reads the file as it is on disk, so a test that expects its latest change there calls
    // flushSaves() first.
    std::vector<QString> savedTitles() const {
        std::vector<QString> out;
        for (const Json& c : chatsFileJson())
            out.push_back(json::namedString(c, "title", {}));
        return out;
    }

    // Opens the title box of a row, as a double click on its title does.
    QLineEdit* openTitleBox(int row) {
        // QTest's double click on a widget is the second press alone.
        const QPoint at = ChatListDelegate::titleRect(itemRect(row)).center();
        // A full click, then the second press, then the release that belongs to it. Without the
        // last one the viewport would be left with the button down.
        QTest::mouseClick(page->ChatsList->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(page->ChatsList->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(page->ChatsList->viewport(), Qt::LeftButton, {}, at);
        QLineEdit* box = nullptr;
        // The box is looked up again on each poll, since it may not exist yet, and it counts as
        // ready once it has the focus, as typing needs. If the wait times out the result can be
        // null, so callers assert on it before use.
        EXPECT_TRUE(
            waitUntil([&] { return (box = page->ChatsList->findChild<QLineEdit*>()) && box->hasFocus(); }));
        return box;
    }
};

// Expected as the second text of the panel whenever a new chat is shown.
const QString NewChatNotice = QStringLiteral("Создан новый чат.");

} // namespace

// After a deletion the selection stays with the position, not with the chat, unless the deleted
// row lies after it or the position no longer exists. Every case ends with the page, the list and
// the file agreeing.
TEST_F(ChatListTest, DeletingAChatSelectsByPositionAndSaves) {
    struct Case {
        std::vector<QString> titles;
        QString selected, deleted;
        std::vector<QString> after;
        QString selectedAfter;
    };
    const QString A = QStringLiteral("A"), B = QStringLiteral("B"), C = QStringLiteral("C"),
                  D = QStringLiteral("D");
    // In the first case C is at position 2; without A the list is B, C, D and position 2 is D. In
    // the last one B is at position 2 of A, A, B; two chats remain, so the position is clamped to
    // 1, which is B again.
    const Case cases[] = {
        {{A, B, C, D}, C, A, {B, C, D}, D}, // position 2 stays selected
        {{A, B, C, D}, C, D, {A, B, C}, C},
        {{A, B, C, D}, C, C, {A, B, D}, D},
        {{A, B, C}, C, C, {A, B}, B}, // clamped to the last position
        {{A, B, C, D}, B, D, {A, B, C}, B},
        {{A, B, C, D}, A, C, {A, B, D}, A},
        // Two chats with one title are two chats: exactly the one clicked goes.
        {{A, A, B}, B, A, {A, B}, B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(("select " + c.selected + ", delete " + c.deleted + " of " +
                      QStringList(c.titles.begin(), c.titles.end()).join(u' '))
                         .toStdString());
        // The page of the case before is destroyed before its file is replaced, so two pages do
        // not work on one file.
        page.reset();
        loadTitles(c.titles);
        const int sel = int(std::find(c.titles.begin(), c.titles.end(), c.selected) - c.titles.begin());
        clickRow(sel);
        ASSERT_EQ(page->currentRow(), sel);
        // std::find stops at the first match, so with titles A, A, B the row to delete is 0.
        const int del = int(std::find(c.titles.begin(), c.titles.end(), c.deleted) - c.titles.begin());
        // The chats themselves are copied, not their titles. Comparing pointers tells which of two
        // chats titled A went, which the title check below cannot.
        std::vector<ChatPtr> left = page->chats();
        left.erase(left.begin() + del);
        clickDelete(del);
        EXPECT_EQ(page->chats(), left) << "exactly the clicked chat is gone";
        EXPECT_EQ(titles(), c.after);
        // Fatal, because the next line dereferences the current chat.
        ASSERT_TRUE(page->Current());
        EXPECT_EQ(page->Current()->Title, c.selectedAfter);
        EXPECT_EQ(listRow(), page->currentRow());
        EXPECT_EQ(selectedRows(), std::vector<int>{page->currentRow()});
        flushSaves();
        EXPECT_EQ(savedTitles(), c.after);
    }
}

// The list is never left empty by this deletion: a fresh chat takes the place of the last one,
// numbered from 1, selected, and shown with the same notice as a chat made with the button.
TEST_F(ChatListTest, DeletingTheOnlyChatLeavesANewChat1) {
    loadTitles({QStringLiteral("единственный")});
    clickDelete(0);
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Чат 1")});
    EXPECT_EQ(page->currentRow(), 0);
    EXPECT_EQ(listRow(), 0);
    EXPECT_EQ(panelTexts().at(1), NewChatNotice);
    flushSaves();
    // The bytes are compared whole, so this also fixes the member order, the unescaped Cyrillic
    // text and the absence of further members for a chat without messages.
    EXPECT_EQ(chatsFileBytes(), QByteArray(R"([{"title":"Чат 1","messages":[]}])"));
}

// The handler finds its chat through the sender's "tag" property. Four senders give it nothing to
// delete: null, one without a tag, one whose tag is a chat outside the list, and one whose tag is
// text, even though that text equals a title.
TEST_F(ChatListTest, DeleteIgnoresWhatIsNotAChatOfTheList) {
    loadTitles({QStringLiteral("A"), QStringLiteral("B")});
    // Whatever the load may have left to save is written first, so that a difference later can
    // come from the ignored deletions alone.
    flushSaves();
    const QByteArray before = chatsFileBytes();
    QObject untagged;
    QObject stale;
    // A properly built chat that the page does not hold. A handler that looked at the tag's type
    // alone would accept it.
    stale.setProperty("tag", QVariant::fromValue(std::make_shared<Chat>()));
    QObject wrongType;
    wrongType.setProperty("tag", QStringLiteral("A"));
    // The cast gives the null the same type as the other elements; a bare nullptr would stop the
    // braced list from deducing one.
    for (QObject* sender : {static_cast<QObject*>(nullptr), &untagged, &stale, &wrongType})
        page->DeleteChat_Click(sender);
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    flushSaves();
    EXPECT_EQ(chatsFileBytes(), before);
}

// The number is the count of chats plus one, with no search for a free one. One chat gives "Чат
// 2"; deleting the first leaves one again, so the next is "Чат 2" too. Equal titles are therefore
// normal, and a title cannot serve as a chat's identity.
TEST_F(ChatListTest, NewChatsAreNumberedByCountAndAreSelectedWithTheNotice) {
    // No chats file is written here, so the page starts with a single chat, "Чат 1".
    openPage();
    page->NewChatBtn->click();
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("Чат 1"), QStringLiteral("Чат 2")}));
    clickDelete(0);
    page->NewChatBtn->click();
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("Чат 2"), QStringLiteral("Чат 2")}));
    // A rename changes no later number.
    chat(0)->Title = QStringLiteral("мой");
    page->NewChatBtn->click();
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("мой"), QStringLiteral("Чат 2"),
                                              QStringLiteral("Чат 3")}));

    // The list's own selection of the new chat does not rebuild the view.
    EXPECT_EQ(page->currentRow(), 2);
    EXPECT_EQ(listRow(), 2);
    EXPECT_EQ(page->userMessageCount(), 0);
    ASSERT_TRUE(page->searchHintBubble);
    // The pointer alone would not show that the bubble is on screen; it must also be among the
    // panel's children.
    EXPECT_GE(page->ChatPanel->indexOf(page->searchHintBubble), 0);
    EXPECT_EQ(panelTexts().at(1), NewChatNotice);
    flushSaves();
    EXPECT_EQ(savedTitles(), titles());
}

// Choosing a chat replaces the whole panel with bubbles built from the stored messages. The role
// decides the look by exact match: "user" and "assistant" have their own, and a missing, non-text
// or differently cased role is shown as a system message.
TEST_F(ChatListTest, ChoosingAChatShowsItsStoredMessagesAsBubblesOnly) {
    // The message with role 5 and content 7 is expected as an empty system bubble: values that are
    // not text neither drop the message nor stop the load.
    const char* file = R"([{"title":"пусто","messages":[]},{"title":"разговор","messages":[
        {"role":"user","content":"вопрос"},{"role":"assistant","content":"ответ"},
        {"role":"system","content":"s"},{"role":"tool","content":"t"},{"content":"без роли"},
        {"role":5,"content":7},{"role":"User","content":"u"}]}])";
    writeChatsFile(file);
    openPage();
    // This line exists in the panel and not in the chat, so it must be gone once another chat is
    // chosen.
    page->AddMessage(QStringLiteral("Система"), QStringLiteral("не сохраняется"));
    clickRow(1);
    EXPECT_EQ(page->currentRow(), 1);
    // Opening a stored conversation puts the counter right at the threshold, whatever number of
    // user messages it holds, and so the search hint is not shown.
    EXPECT_EQ(page->userMessageCount(), MainPage::HintDisappearAfter);
    EXPECT_FALSE(page->searchHintBubble);
    struct Shown {
        const char* text;
        bool isUser, isSystem;
    };
    const Shown expected[] = {{"вопрос", true, false}, {"ответ", false, false},   {"s", false, true},
                              {"t", false, true},      {"без роли", false, true}, {"", false, true},
                              {"u", false, true}};
    ASSERT_EQ(page->ChatPanel->count(), int(std::size(expected))) << "one bubble per message, no label lines";
    for (int i = 0; i < page->ChatPanel->count(); ++i) {
        SCOPED_TRACE(i);
        const Element& got = *page->ChatPanel->at(i);
        // The expected look comes from the page's own MakeBubble, so a change of colours needs no
        // change here; what is tested is the choice of role.
        const ElementPtr want =
            page->MakeBubble(QString::fromUtf8(expected[i].text), expected[i].isUser, expected[i].isSystem);
        EXPECT_EQ(got.textBlock.text, want->textBlock.text);
        EXPECT_EQ(got.align, want->align);
        EXPECT_EQ(got.background, want->background);
    }
    // Choosing a chat leaves the pane open, and a cleared selection does nothing.
    EXPECT_TRUE(page->Split->IsPaneOpen());
    // clearSelection() raises a selection change with nothing selected and leaves the view's
    // current index alone. The page must not take that for a choice of chat.
    page->ChatsList->selectionModel()->clearSelection();
    EXPECT_EQ(page->currentRow(), 1);
    EXPECT_EQ(page->ChatPanel->count(), int(std::size(expected)));
}

// The load lists the chats a turn before it shows the first one; a chat the user picks in
// between is the one that stays shown, and the list and the conversation agree.
TEST_F(ChatListTest, AChatPickedRightAfterTheListFillsStaysShown) {
    writeChatsFile(R"([{"title":"первый","messages":[{"role":"user","content":"вопрос первого"}]},
        {"title":"второй","messages":[{"role":"user","content":"вопрос второго"}]}])");
    // The page is built by hand because the connection below has to exist before show(), or the
    // insertion of the rows could be missed.
    page = std::make_unique<MainPage>(ctx);
    page->resize(900, 640);
    page->Split->setIsPaneOpen(true);
    bool picked = false;
    // The first timer due once the rows are in (before the load's own turn): a click on the
    // second chat.
    QTimer click;
    // A zero timer fires after control is back in the event loop, so the click does not land
    // inside the model's own insertion signal, where the view may not have laid out the rows yet.
    click.setSingleShot(true);
    QObject::connect(&click, &QTimer::timeout, page.get(), [&] {
        clickRow(1);
        picked = true;
    });
    // A single-shot connection, so that rows inserted later do not start a second click.
    QObject::connect(
        page->chatListModel(), &QAbstractItemModel::rowsInserted, page.get(), [&] { click.start(0); },
        Qt::SingleShotConnection);
    page->show();
    // Waiting for the click alone would end too early: the load's later turn, which could put the
    // first chat back, must have passed as well.
    ASSERT_TRUE(waitUntil([&] { return picked && !page->fileWorkRunning(); }));
    EXPECT_EQ(page->currentRow(), 1);
    EXPECT_EQ(listRow(), 1);
    EXPECT_TRUE(panelShows(QStringLiteral("вопрос второго")));
    EXPECT_FALSE(panelShows(QStringLiteral("вопрос первого")));
}

// A load that reads chats shows the first one with its row selected; the list's first paint of
// its rows, before the chat is shown, already shows that row selected.
TEST_F(ChatListTest, TheLoadShowsTheFirstChatWithItsRowSelected) {
    writeChatsFile(R"([{"title":"первый","messages":[{"role":"user","content":"вопрос первого"}]},
        {"title":"второй","messages":[{"role":"user","content":"вопрос второго"}]}])");
    page = std::make_unique<MainPage>(ctx);
    page->resize(900, 640);
    page->Split->setIsPaneOpen(true);
    // The rows the list shows selected when it first paints its rows.
    struct FirstPaint : QObject {
        // Called just before the viewport handles a paint event, so it sees the selection that
        // this paint is about to draw.
        std::function<void()> seen;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                seen();
            // False passes the event on; true would swallow the paint.
            return false;
        }
    } firstPaint;
    // An optional keeps "no paint with rows was seen" apart from "painted with nothing selected",
    // which is an empty vector.
    std::optional<std::vector<int>> selected;
    firstPaint.seen = [&] {
        // Paints of the still empty list are skipped, and later paints do not overwrite the first
        // record.
        if (!selected && page->chatListModel()->rowCount() > 0)
            selected = selectedRows();
    };
    page->ChatsList->viewport()->installEventFilter(&firstPaint);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->Current() != nullptr && !page->fileWorkRunning(); }));
    // The page outlives this test body, while the filter and the variable its callback writes to
    // are locals, so the filter is taken off as soon as the wait is over.
    page->ChatsList->viewport()->removeEventFilter(&firstPaint);
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, std::vector<int>{0});
    EXPECT_EQ(page->currentRow(), 0);
    EXPECT_EQ(listRow(), 0);
    EXPECT_TRUE(panelShows(QStringLiteral("вопрос первого")));
}

// Two separate steps are told apart here: typing changes the chat's title in memory at once, while
// the file follows on Enter or when the box loses the focus.
TEST_F(ChatListTest, ATitleTypedInItsBoxIsSavedOnEnterAndWhenTheBoxLosesTheFocus) {
    loadTitles({QStringLiteral("старое"), QStringLiteral("другое")});
    flushSaves();
    QLineEdit* box = openTitleBox(0);
    ASSERT_TRUE(box);
    // Shows which way Enter goes. A count of 0 afterwards means that the key was consumed before
    // QLineEdit handled it.
    QSignalSpy returned(box, &QLineEdit::returnPressed);
    box->selectAll();
    typeText(box, QStringLiteral("новое"));
    // Other keys only edit: the chat has the text at once, and nothing is saved yet.
    EXPECT_EQ(chat(0)->Title, QStringLiteral("новое"));
    // With no save pending this writes nothing new, so the old title in the file proves that the
    // typed keys did not schedule one.
    flushSaves();
    EXPECT_EQ(savedTitles()[0], QStringLiteral("старое"));

    // The event is built and sent by hand so that its accepted flag can be read afterwards;
    // QTest::keyClick does not hand back the event it sends.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(box, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(returned.count(), 0) << "Enter was handled before the box saw it";
    EXPECT_TRUE(box->hasFocus());
    flushSaves();
    EXPECT_EQ(savedTitles(), (std::vector<QString>{QStringLiteral("новое"), QStringLiteral("другое")}));

    // A cleared title is kept empty, saved when the focus moves on, and survives a rebuild.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    // Moving the focus is the only trigger for this save, since Enter is not pressed again.
    page->InputBox->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page->InputBox->hasFocus(); }));
    flushSaves();
    EXPECT_EQ(savedTitles()[0], QString());
    page->RefreshChatsList();
    // An empty title is a legal value: the refresh must not fall back to the earlier title or to a
    // numbered one.
    EXPECT_EQ(page->chatListModel()->index(0).data().toString(), QString());
    EXPECT_EQ(chat(0)->Title, QString());
}

// The title to go back to is fixed when the editing begins. A save halfway writes "нов" to the
// file but must not become the new point of return.
TEST_F(ChatListTest, EscapeInATitleBoxPutsBackTheTitleItHadWhenEditingBegan) {
    struct Case {
        const char* name;
        bool saveWhileEditing; // another save (a send's, say) writes the half-typed title
    };
    for (const Case& c : {Case{"nothing saved meanwhile", false}, Case{"saved while editing", true}}) {
        SCOPED_TRACE(c.name);
        page.reset();
        loadTitles({QStringLiteral("старое"), QStringLiteral("другое")});
        flushSaves();
        QLineEdit* box = openTitleBox(0);
        ASSERT_TRUE(box);
        box->selectAll();
        typeText(box, QStringLiteral("нов"));
        // In this case the file holds "нов" when Escape comes, so the check of the file at the end
        // also proves that cancelling leads to a save of the restored title.
        if (c.saveWhileEditing) {
            save();
            ASSERT_EQ(savedTitles()[0], QStringLiteral("нов"));
        }
        typeText(box, QStringLiteral("ое"));
        QTest::keyClick(box, Qt::Key_Escape);
        // The box may live on for a turn of the event loop after the key, so its disappearance is
        // waited for.
        ASSERT_TRUE(waitUntil([&] { return !page->ChatsList->findChild<QLineEdit*>(); }));
        EXPECT_TRUE(page->ChatsList->hasFocus());
        EXPECT_EQ(chat(0)->Title, QStringLiteral("старое"));
        EXPECT_EQ(page->chatListModel()->index(0).data().toString(), QStringLiteral("старое"));
        // The text for screen readers is a role of its own and could keep the abandoned title
        // while the visible one is right.
        EXPECT_EQ(page->chatListModel()->index(0).data(Qt::AccessibleTextRole).toString(),
                  QStringLiteral("старое"));
        flushSaves();
        EXPECT_EQ(savedTitles(), (std::vector<QString>{QStringLiteral("старое"), QStringLiteral("другое")}));
    }
}

// Each case opens a title box, types into it, and then changes the list some other way. The box
// must stay the same widget with its text, cursor and focus, follow its chat to a new row, and
// still cancel to the first title.
TEST_F(ChatListTest, TheTitleBoxBeingEditedStaysOpenThroughARefresh) {
    // Holds each request until the test answers it, so the reply can be timed to arrive while a
    // title box is open.
    HeldServer held;
    // Set before the first page is made, since run() creates a page for each case from this
    // context.
    ctx.deployment.openAiHost = held.hostPort();
    const QString A = QStringLiteral("A"), B = QStringLiteral("B"), C = QStringLiteral("C");
    struct Case {
        const char* name;
        std::vector<QString> titles;
        std::function<void()> before; // before the box opens
        int edited;                   // the row whose title box opens
        std::function<void()> refresh;
        // Rows expected to be inserted and removed during the refresh, summed over the signals.
        int inserted, removed;
        QString selectedAfter;
    };
    // The callbacks run later, inside run(), and reach the page of their own case through the
    // fixture. Where a deleted chat is put back, A is deleted first, so row 1 is C; the undo
    // inserts A at 0, C moves to row 2 with its box, and A becomes the selected chat.
    const Case cases[] = {
        {"an answer arrives in another chat",
         {A, B},
         [&] {
             clickRow(0);
             typeText(page->InputBox, QStringLiteral("вопрос"));
             QTest::keyClick(page->InputBox, Qt::Key_Return);
             // The request must have reached the server before the other chat is chosen, so that
             // the answer belongs to chat 0.
             ASSERT_TRUE(waitUntil([&] { return held.requests().size() == 1; }));
             clickRow(1);
         },
         1,
         [&] {
             // Created before the answer is released, or the change could be signalled before
             // anyone counts it.
             QSignalSpy changed(page->chatListModel(), &QAbstractItemModel::dataChanged);
             held.answer(0, completionReply(QStringLiteral("ответ")));
             // The send's refresh tells the list of the title typed so far.
             ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty(); }));
             // The question and its answer, stored in the chat they belong to although the other
             // one is shown.
             EXPECT_EQ(chat(0)->Messages.size(), 2u);
         },
         0,
         0,
         B},
        {"a new chat is made with Ctrl+N",
         {A, B},
         nullptr,
         1,
         [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier); },
         1,
         0,
         QStringLiteral("Чат 3")},
        // The selected position stays, so the chat after the edited one is selected.
        {"a chat before it is deleted",
         {A, B, C},
         nullptr,
         1,
         [&] {
             // The handler is called directly with a tagged object, so no mouse press reaches the
             // list while the box is open. Removing A from A, B, C leaves position 1 selected,
             // which is now C.
             QObject button;
             ChatTag::set(&button, chat(0));
             page->DeleteChat_Click(&button);
         },
         0,
         1,
         C},
        {"a deleted chat is put back",
         {A, B, C},
         [&] { clickDelete(0); },
         1,
         [&] { page->UndoDeleteChat(); },
         1,
         0,
         A},
        {"a restore adds chats",
         {A, B},
         [&] {
             // The path is captured by value in the file chooser below, because this callback has
             // returned by the time the load asks for a file.
             const QString file = dataPath(QStringLiteral("restore.json"));
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(R"([{"title":"X","messages":[]},{"title":"Y","messages":[]}])");
             // Closed here so that the bytes are on disk before the page reads them.
             f.close();
             page->chooseFile = [file](const MainPage::FileChoice&) { return file; };
         },
         0,
         [&] {
             page->LoadChatsFromFileAsync();
             // Two chats were there and the file adds two.
             ASSERT_TRUE(waitUntil([&] { return page->chatCount() == 4; }));
         },
         2,
         0,
         A},
    };
    // One case; a fatal failure ends it alone.
    const auto run = [&](const Case& c) {
        page.reset();
        loadTitles(c.titles);
        if (c.before) {
            ASSERT_NO_FATAL_FAILURE(c.before());
        }
        // A QPointer turns null if the box is deleted, so a refresh that closes it gives a failed
        // comparison below and not a dangling pointer.
        const QPointer<QLineEdit> box = openTitleBox(c.edited);
        ASSERT_TRUE(box);
        const ChatPtr edited = chat(c.edited);
        // Copied before typing, because every key changes edited->Title at once.
        const QString original = edited->Title;
        box->selectAll();
        typeText(box, QStringLiteral("новое"));
        // Puts the cursor between "но" and "вое", a place it would not have in a box opened
        // afresh.
        box->setCursorPosition(2);
        ChatListModel* model = page->chatListModel();
        QSignalSpy resets(model, &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        // Both ends of a signal's range are included: first 2 and last 3 make two rows. Adding
        // them up lets the model report two new rows in one signal or in two.
        const auto rows = [](const QSignalSpy& spy) {
            int n = 0;
            for (const QList<QVariant>& args : spy)
                n += args.at(2).toInt() - args.at(1).toInt() + 1;
            return n;
        };

        ASSERT_NO_FATAL_FAILURE(c.refresh());
        // A reset would make the view drop its open editors, so even one would lose the box.
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(rows(inserted), c.inserted);
        EXPECT_EQ(rows(removed), c.removed);
        // The same box, on its chat's row, where the user left it.
        const QModelIndex row = model->index(model->rowOf(edited));
        ASSERT_EQ(page->ChatsList->indexWidget(row), box.data());
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->hasFocus());
        EXPECT_EQ(box->text(), QStringLiteral("новое"));
        EXPECT_EQ(box->cursorPosition(), 2);
        ASSERT_TRUE(page->Current());
        // If the current chat is the one being edited its title already reads "новое", so the
        // title from before the typing stands for it in the table.
        EXPECT_EQ(page->Current() == edited ? original : page->Current()->Title, c.selectedAfter);
        EXPECT_EQ(selectedRows(), std::vector<int>{page->currentRow()});

        // The user goes on typing; Escape still goes back to the title from before the editing.
        typeText(box, QStringLiteral("ж"));
        // "ж" typed at position 2 of "новое" gives "ножвое", which also proves that the keys still
        // reach the chat after its row moved.
        EXPECT_EQ(edited->Title, QStringLiteral("ножвое"));
        QTest::keyClick(box, Qt::Key_Escape);
        // The index is still valid here, since no row was inserted or removed after it was taken.
        ASSERT_TRUE(
            waitUntil([&] { return page->ChatsList->hasFocus() && !page->ChatsList->indexWidget(row); }));
        EXPECT_EQ(edited->Title, original);
        // The list's current row is the selected chat again, for the keys that act on it.
        EXPECT_EQ(listRow(), page->currentRow());
        EXPECT_EQ(selectedRows(), std::vector<int>{page->currentRow()});
        flushSaves();
        EXPECT_EQ(savedTitles(), titles());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// The opposite of the test above: here the box must go, with its chat, and the focus must land in
// the list and not on some other widget.
TEST_F(ChatListTest, DeletingTheChatWhoseTitleIsEditedTakesItsBoxAndKeepsTheFocusInTheList) {
    loadTitles({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    QLineEdit* box = openTitleBox(1);
    ASSERT_TRUE(box);
    typeText(box, QStringLiteral("x"));
    const ChatPtr deleted = chat(1);
    // Taken from the chat and not spelled out, so the test does not depend on what the box had
    // selected when "x" was typed.
    const QString typed = deleted->Title;
    QSignalSpy resets(page->chatListModel(), &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy removed(page->chatListModel(), &QAbstractItemModel::rowsRemoved);
    QObject button;
    ChatTag::set(&button, deleted);
    page->DeleteChat_Click(&button);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0].at(1).toInt(), 1);
    // Checked without waiting: the focus has to be in the list when the handler returns. The box
    // itself may take a few turns of the event loop to disappear.
    EXPECT_TRUE(page->ChatsList->hasFocus());
    EXPECT_TRUE(waitUntil([&] { return page->ChatsList->findChildren<QLineEdit*>().isEmpty(); }));
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(selectedRows(), std::vector<int>{page->currentRow()});
    EXPECT_EQ(listRow(), page->currentRow());
    // What was typed went with the chat, and comes back with it.
    page->UndoDeleteChat();
    // The undo returns the same chat object to its old position, so whoever still holds the
    // pointer sees the chat that is in the list.
    EXPECT_EQ(chat(1), deleted);
    EXPECT_EQ(page->chatListModel()->index(1).data().toString(), typed);
}

// The refresh has to work out the difference between the rows shown and the chats, and signal just
// that. A reset or a layout change would bring the same titles on screen but lose editors and held
// indexes.
TEST_F(ChatListTest, TheListChangesOnlyTheRowsOfWhatChanged) {
    loadTitles({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    ChatListModel* model = page->chatListModel();
    QSignalSpy resets(model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy layouts(model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The first and last row of each signal: rows signals carry (parent, first, last),
    // dataChanged (first index, last index, roles).
    const auto span = [](const QSignalSpy& spy) {
        // The type of the second argument tells the signals apart: an int in the rows signals, a
        // model index in dataChanged.
        std::vector<std::pair<int, int>> out;
        for (const QList<QVariant>& args : spy) {
            if (args.at(1).typeId() == QMetaType::Int)
                out.emplace_back(args.at(1).toInt(), args.at(2).toInt());
            else
                out.emplace_back(args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row());
        }
        return out;
    };
    using Spans = std::vector<std::pair<int, int>>;
    // Qt moves a persistent index along with inserted and removed rows. C starts at row 2, the new
    // chat lands behind it at 3, and the deletion of row 0 brings C to 1.
    const QPersistentModelIndex onC = model->index(2);
    struct Step {
        const char* name;
        std::function<void()> act;
        Spans inserted, removed, changed;
    };
    // The steps share one page and build on each other, so their order matters: the new chat gets
    // row 3 because three chats are there before it.
    const Step steps[] = {
        {"nothing changed", [&] { page->RefreshChatsList(); }, {}, {}, {}},
        {"a new chat", [&] { page->NewChatBtn->click(); }, {{3, 3}}, {}, {}},
        {"a title changed elsewhere",
         [&] {
             // The title is changed behind the model's back, so the refresh has to notice that row
             // 1 differs from what was last shown.
             chat(1)->Title = QStringLiteral("B2");
             page->RefreshChatsList();
         },
         {},
         {},
         {{1, 1}}},
        {"a deleted chat", [&] { clickDelete(0); }, {}, {{0, 0}}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        for (QSignalSpy* spy : {&resets, &layouts, &inserted, &removed, &changed})
            spy->clear();
        s.act();
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(layouts.count(), 0);
        EXPECT_EQ(span(inserted), s.inserted);
        EXPECT_EQ(span(removed), s.removed);
        EXPECT_EQ(span(changed), s.changed);
        // Fatal, because the loop below uses one row number for both the model and the page.
        ASSERT_EQ(model->rowCount(), page->chatCount());
        for (int r = 0; r < model->rowCount(); ++r)
            EXPECT_EQ(model->index(r).data().toString(), chat(r)->Title);
        EXPECT_EQ(selectedRows(), std::vector<int>{page->currentRow()});
        EXPECT_EQ(listRow(), page->currentRow());
    }
    // An index held on a chat follows it.
    ASSERT_TRUE(onC.isValid());
    EXPECT_EQ(onC.data().toString(), QStringLiteral("C"));
    EXPECT_EQ(onC.row(), 1);
}

// Follows one editing session by the accessibility events it raises: the focus enters the box,
// typed text is reported, a refresh is silent, and Escape brings the focus back to the list.
TEST_F(ChatListTest, AScreenReaderIsToldOfTheTitleBoxItsFocusAndItsText) {
    AccessibilityEvents told;
    loadTitles({QStringLiteral("старое"), QStringLiteral("другое")});
    flushSaves();
    page->ChatsList->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page->ChatsList->hasFocus(); }));
    // Accepts a null event, and asks for a line edit inside the list, so that another line edit of
    // the window is not taken for the title box.
    const auto isTitleBox = [&](const AccessibilityEvents::Event* e) {
        return e && qobject_cast<QLineEdit*>(e->object) &&
               page->ChatsList->isAncestorOf(static_cast<QWidget*>(e->object.data()));
    };

    // Opened from the keyboard, as a screen reader's user does.
    told.clear();
    QTest::keyClick(page->ChatsList, Qt::Key_F2);
    ASSERT_TRUE(waitUntil([&] { return isTitleBox(told.lastFocus()); }));
    EXPECT_EQ(told.lastFocus()->role, QAccessible::EditableText);
    EXPECT_EQ(told.lastFocus()->name, QStringLiteral("Название чата"));
    EXPECT_EQ(told.lastFocus()->text, QStringLiteral("старое"));

    // The cast is sound because the wait above ended on an object that is a QLineEdit.
    auto* box = static_cast<QLineEdit*>(told.lastFocus()->object.data());
    box->selectAll();
    told.clear();
    typeText(box, QStringLiteral("новое"));
    // The pieces are joined, so the check holds whether the text is reported key by key or in
    // larger parts.
    QString inserted;
    for (const AccessibilityEvents::Event& e : told.events())
        if (e.object == box && e.type == QAccessible::TextInserted)
            inserted += e.inserted;
    EXPECT_EQ(inserted, QStringLiteral("новое"));
    ASSERT_FALSE(told.events().empty());
    EXPECT_EQ(told.events().back().text, QStringLiteral("новое"));

    // A refresh while typing leaves the box as it is: no focus moves, and the next key is
    // told as typed into the same box.
    told.clear();
    page->RefreshChatsList();
    typeText(box, QStringLiteral("!"));
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(told.events().begin(), told.events().end(),
                           [&](const AccessibilityEvents::Event& e) {
                               return e.object == box && e.type == QAccessible::TextInserted;
                           });
    }));
    // The message after << is evaluated only when the check fails, that is when lastFocus() is not
    // null, so a passing run does not dereference a null pointer.
    EXPECT_EQ(told.lastFocus(), nullptr) << told.lastFocus()->objectName.toStdString();
    EXPECT_EQ(told.events().back().text, QStringLiteral("новое!"));

    // Escape: the focus is back on the list, whose item reads the title from before.
    told.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return told.lastFocus() != nullptr; }));
    EXPECT_EQ(told.lastFocus()->object, page->ChatsList);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->ChatsList);
    // The focused object is the list as a whole; a reader gets the row from its focusChild(),
    // which must therefore be the edited chat with its title restored.
    ASSERT_TRUE(list && list->focusChild());
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), QStringLiteral("старое"));
}

TEST_F(ChatListTest, ThePaneButtonFlipsThePaneAndNothingElseMovesIt) {
    loadTitles({QStringLiteral("A"), QStringLiteral("B")});
    // openPage leaves the pane open, so the first click closes it, and four clicks end with it
    // open again, as the next block needs.
    for (bool open : {false, true, false, true}) {
        page->ChatsBtn->click();
        EXPECT_EQ(page->Split->IsPaneOpen(), open);
    }
    clickRow(1);
    page->NewChatBtn->click();
    clickDelete(0);
    EXPECT_TRUE(page->Split->IsPaneOpen());
    // The same from the closed state: a new chat must not open the pane.
    page->ChatsBtn->click();
    page->NewChatBtn->click();
    EXPECT_FALSE(page->Split->IsPaneOpen());
}

TEST_F(ChatListTest, ThousandsOfChatsMakeNoWidgetsAndRebuildQuickly) {
    std::vector<QString> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(QStringLiteral("чат номер %1").arg(i));
    loadTitles(many);
    // The count must not grow with the rows. The limit leaves room for the view's own parts, such
    // as its viewport and scroll bars, and is far below 5000.
    const qsizetype widgets = page->ChatsList->findChildren<QWidget*>().size();
    EXPECT_LE(widgets, 8) << "items are painted, not made of widgets";
    // Each rebuild includes the list's layout, which the event loop would otherwise do later.
    std::vector<qint64> ns;
    for (int i = 0; i < 11; ++i) {
        QElapsedTimer t;
        t.start();
        page->RefreshChatsList();
        page->ChatsList->doItemsLayout();
        ns.push_back(t.nsecsElapsed());
    }
    std::sort(ns.begin(), ns.end());
    // The middle of 11 sorted times, index 5, must stay under 5 ms. Up to five runs slowed down by
    // the machine do not change the verdict.
    EXPECT_LT(ns[ns.size() / 2], 5'000'000) << "median " << ns[ns.size() / 2] / 1000 << " µs";
    EXPECT_EQ(listRow(), 0);
    // The last row is reached by scrolling and clicking, which shows that the geometry holds at
    // the far end of a long list too.
    clickRow(4999);
    EXPECT_EQ(page->currentRow(), 4999);
}
