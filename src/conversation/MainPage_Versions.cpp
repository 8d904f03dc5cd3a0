// Versions of a conversation, the edit of a question, a fork and the deletion of a message.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "conversation/InputText.h"
#include "platform/ContentDialog.h"
#include "platform/UserError.h"
#include "store/ChatSettings.h"
#include "store/ChatVersions.h"
#include "view/VersionSwitcher.h"
#include "view/ViewElements.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

// The question being edited and what the input box held before.
struct QuestionEdit {
    // Weak, so an edit left open does not keep a deleted chat alive; whoever uses it has to lock
    // it and handle null.
    std::weak_ptr<Chat> chat;
    // The message object rather than its index, since indexes may shift before the edit is sent.
    Message question;
    QString draft;
};

// The messages and versions of a chat before a message was deleted.
struct DeletedMessage {
    std::weak_ptr<Chat> chat;
    // The whole list and the members are kept, so undoing is plain assignment and needs no
    // reversal of the version changes.
    std::vector<Message> messages;
    std::shared_ptr<const Json> members;
    // Index of the deleted message; the rows before it are untouched, so undo redraws from here.
    size_t from = 0;
    ElementPtr undoLine;
};

namespace {

bool isRole(const Message& m, const char* role) {
    return messageField(*m, "role") == QLatin1String(role);
}

// The index of a message object in the shown chat, or -1.
int indexIn(const std::vector<Message>& messages, const Message& m) {
    // Compares the pointers and not the contents, so two questions with the same text are told
    // apart.
    const auto it = std::find(messages.begin(), messages.end(), m);
    return it == messages.end() ? -1 : int(it - messages.begin());
}

} // namespace

// A chat is busy while its request is pending or its turn lock is held. A null chat is not busy,
// so callers test for null themselves.
bool MainPage::chatBusy(const ChatPtr& chat) {
    return chat && (_pendingRequests.isPending(chat) || _chatTurns.of(chat)->isHeld());
}

void MainPage::initVersions() {
    versionSwitcher = new VersionSwitcher(ChatPanel, ChatScroll, this);
    versionSwitcher->chat = [this] { return static_cast<const void*>(Current().get()); };
    // Asked for at every change of the panel (a streamed answer's every frame): read again only
    // when the chat's messages or members changed.
    struct Seen {
        const Chat* chat = nullptr;
        // Held as a shared pointer: the old object stays alive, so an equal address means the same
        // members and not new ones at a reused address.
        std::shared_ptr<const Json> members;
        size_t count = 0;
        uint64_t identity = 0;
        std::vector<VersionSwitcher::Point> points;
    };
    // The cache sits behind a shared pointer because the lambda's call operator is const and could
    // not assign to a captured value.
    versionSwitcher->points = [this, seen = std::make_shared<Seen>()] {
        std::vector<VersionSwitcher::Point> out;
        const ChatPtr chat = Current();
        // No versions, nothing to read: the messages stay as they were read.
        if (!chat || !chatVersions::of(*chat))
            return out;
        if (seen->chat == chat.get() && seen->members == chat->Members &&
            seen->count == chat->Messages.size() && seen->identity == chat->Messages.identity())
            return seen->points;
        const std::vector<Message>& messages = chat->Messages;
        // A point at or past the end has no message of its own. With the question at 4 and its
        // answer branched away, the chat has 5 messages and the point is at 5: it is drawn under
        // message 4, while the real index 5 goes along as the last field. A point at 0 in an empty
        // chat has no row to stand under and is left out.
        for (const chatVersions::Point& p : chatVersions::pointsOf(messages, chatVersions::of(*chat)))
            if (p.at < messages.size())
                out.push_back({int(p.at), p.shown, p.count, isRole(messages[p.at], "user")});
            else if (p.at > 0) // asked again, not answered (yet): under the question
                out.push_back({int(p.at) - 1, p.shown, p.count, true, int(p.at)});
        *seen = {chat.get(), chat->Members, chat->Messages.size(), chat->Messages.identity(), out};
        return out;
    };
    versionSwitcher->show = [this](int message, int version) { ShowVersion(message, version); };
    connect(&_pendingRequests, &PendingRequests::changed, versionSwitcher, &VersionSwitcher::refresh);

    ChatScroll->addMessageActions = [this](QMenu* menu, const ElementPtr& el) {
        const ChatPtr chat = Current();
        // An element remembers its chat and index; one from another chat, or past the end of a
        // list that has since become shorter, gets no message actions.
        if (!chat || el->message.chat != chat.get() || el->message.index >= int(chat->Messages.size()))
            return;
        const int i = el->message.index;
        const Message m = chat->Messages.peek(size_t(i));
        // This greys out the actions as the menu opens. A request may begin while it is open, so
        // the handlers of the greyed actions check again.
        const bool busy = chatBusy(chat);
        // The test i > 0 must come before the peek at i - 1.
        if (isRole(m, "assistant") && i > 0 && isRole(chat->Messages.peek(size_t(i - 1)), "user"))
            menu->addAction(QStringLiteral("Ответить заново"), this, [this, i] { AnswerAgain(i); })
                ->setEnabled(!busy);
        if (isRole(m, "user"))
            menu->addAction(QStringLiteral("Изменить"), this, [this, i] { EditQuestion(i); })
                ->setEnabled(!busy);
        // Stays enabled in a busy chat: a fork copies messages and leaves the source as it is.
        menu->addAction(QStringLiteral("Новый чат отсюда"), this, [this, i] { ForkChat(i); });
        menu->addAction(QStringLiteral("Удалить сообщение"), this, [this, i] { DeleteMessageAsync(i); })
            ->setEnabled(!busy);
    };

    // «Редактирование» over the input row while a question is edited, with its way out.
    EditBar = new QWidget(this);
    EditBar->setObjectName(QStringLiteral("EditBar"));
    auto* row = new QHBoxLayout(EditBar);
    row->setContentsMargins(4, 0, 4, 0);
    auto* label = new QLabel(QStringLiteral("Редактирование"), EditBar);
    row->addWidget(label, 1);
    auto* cancel = new QToolButton(EditBar);
    cancel->setObjectName(QStringLiteral("CancelEditBtn"));
    cancel->setText(QStringLiteral("Отмена"));
    cancel->setAccessibleName(QStringLiteral("Отменить редактирование"));
    cancel->setToolTip(QStringLiteral("Отменить редактирование (Escape)"));
    row->addWidget(cancel);
    connect(cancel, &QToolButton::clicked, this, &MainPage::CancelEdit);
    EditBar->hide();
    // Goes in before the column's last item: with three items it takes index 2 and the last one
    // moves to 3.
    if (auto* column = qobject_cast<QBoxLayout*>(InputBox->parentWidget()->layout()))
        column->insertWidget(column->count() - 1, EditBar);
    // An edit belongs to the conversation it began in.
    connect(ChatPanel, &ConversationPanel::assigned, this, [this] {
        // A chat that is gone locks to null, which also differs from the current one, so its edit
        // is cancelled and the draft comes back.
        if (m_edit && m_edit->chat.lock() != Current())
            CancelEdit();
    });
}

// Brings the panel in line with a chat whose messages have already changed. The first `from`
// messages must be the same before and after, and oldCount is the count before the change, that
// is, the rows the panel still has. A chat that is not shown needs nothing.
void MainPage::reshowFrom(const ChatPtr& chat, size_t from, size_t oldCount) {
    if (Current() != chat)
        return;
    // Many messages at once: the view is filled anew rather than spliced one by one.
    if (oldCount + chat->Messages.size() > 2 * from + 400) {
        // Reached when removals and insertions together exceed 400. With from 100, 400 old and 201
        // new messages that is 300 + 101 = 401.
        ShowMessages(chat->Messages);
        versionSwitcher->refresh();
        return;
    }
    // From the last to the first, so a removal does not shift the indexes still to be removed.
    for (int i = int(oldCount) - 1; i >= int(from); --i)
        ChatPanel->removeMessage(chat.get(), i);
    const std::vector<Message>& messages = chat->Messages;
    for (size_t i = from; i < messages.size(); ++i)
        ChatPanel->insertMessage(
            chat.get(), int(i),
            {MakeBubble(messageContent(*messages[i]), speaker::ofRole(messageField(*messages[i], "role")))});
    versionSwitcher->refresh();
}

void MainPage::AnswerAgain(int message) {
    const ChatPtr chat = Current();
    // Index 0 is refused too, since an answer needs a question before it.
    if (!chat || chatBusy(chat) || message < 1 || message >= int(chat->Messages.size()))
        return;
    const std::vector<Message>& messages = chat->Messages;
    if (!isRole(messages[size_t(message)], "assistant") || !isRole(messages[size_t(message) - 1], "user"))
        return;
    // Counted before apply() shortens the chat; reshowFrom needs the old number.
    const size_t old = messages.size();
    // Branching at the answer keeps the question: for an answer at 5, messages 0 to 4 stay and the
    // former ones from 5 on become another version.
    chatVersions::apply(*chat, chatVersions::branchAt(messages, chatVersions::of(*chat), size_t(message)));
    reshowFrom(chat, size_t(message), old);
    SaveChatsAsync();
    // The chat now ends with the question: it goes out again as a retry does.
    Retry_Click();
}

void MainPage::ShowVersion(int message, int version) {
    const ChatPtr chat = Current();
    // There is no upper bound check on message: a point just past the last message is valid when a
    // question has no answer yet. pointAt decides whether there is one.
    if (!chat || chatBusy(chat) || message < 0)
        return;
    const std::optional<chatVersions::Point> point =
        chatVersions::pointAt(chat->Messages, chatVersions::of(*chat), size_t(message));
    // Versions count from 0, so a count of 3 admits 0 to 2; choosing the one already shown does
    // nothing.
    if (!point || version < 0 || version >= point->count || version == point->shown)
        return;
    const size_t old = chat->Messages.size();
    chatVersions::apply(
        *chat, chatVersions::showVersion(chat->Messages, chatVersions::of(*chat), size_t(message), version));
    reshowFrom(chat, size_t(message), old);
    SaveChatsAsync();
    RefreshChatsList();
}

// Puts the question's text in the input box and leaves the chat as it is. The branch is made in
// beginEditedSend, so cancelling has nothing to undo in the chat.
void MainPage::EditQuestion(int message) {
    const ChatPtr chat = Current();
    if (!chat || chatBusy(chat) || message < 0 || message >= int(chat->Messages.size()))
        return;
    const Message question = chat->Messages[size_t(message)];
    if (!isRole(question, "user"))
        return;
    // When another question is already being edited, the box holds that question's text, so the
    // draft from before the first edit is carried over.
    const QString draft = m_edit ? m_edit->draft : inputText(InputBox);
    m_edit = std::make_shared<QuestionEdit>(QuestionEdit{chat, question, draft});
    EditBar->show();
    InputBox->setPlainText(messageContent(*question));
    InputBox->moveCursor(QTextCursor::End);
    InputBox->setFocus(Qt::OtherFocusReason);
}

bool MainPage::isEditing() const {
    return m_edit != nullptr;
}

void MainPage::CancelEdit() {
    if (!m_edit)
        return;
    const QString draft = m_edit->draft;
    // Cleared before the text is set, so isEditing() is already false when the box changes.
    m_edit.reset();
    EditBar->hide();
    InputBox->setPlainText(draft);
    InputBox->moveCursor(QTextCursor::End);
}

// Makes room for the edited question but does not send it. On an early return the chat keeps all
// its messages. The saved draft is dropped, not put back.
void MainPage::beginEditedSend() {
    const std::shared_ptr<QuestionEdit> edit = std::exchange(m_edit, nullptr);
    EditBar->hide();
    const ChatPtr chat = edit ? edit->chat.lock() : nullptr;
    if (!chat || chat != Current() || chatBusy(chat))
        return; // the question goes out as a new one
    // Looked up anew, because the list may have changed since the edit began.
    const int at = indexIn(chat->Messages, edit->question);
    if (at < 0)
        return;
    const size_t old = chat->Messages.size();
    // Branches at the question itself, unlike AnswerAgain: editing message 4 leaves 0 to 3, and
    // the new text becomes the next message.
    chatVersions::apply(*chat, chatVersions::branchAt(chat->Messages, chatVersions::of(*chat), size_t(at)));
    reshowFrom(chat, size_t(at), old);
}

void MainPage::ForkChat(int message) {
    const ChatPtr chat = Current();
    if (!chat || message < 0 || message >= int(chat->Messages.size()))
        return;
    auto fork = std::make_shared<Chat>();
    fork->Title = chat->Title + QStringLiteral(" (копия)");
    const std::vector<Message>& messages = chat->Messages;
    // The chosen message is included: forking at 4 copies 0 to 4, five messages.
    fork->Messages = std::vector<Message>(messages.begin(), messages.begin() + message + 1);
    // The chat's own settings go with it; its versions and anything naming the chat itself do not.
    if (const Json* settings = chatMember(*chat, ChatSettings::MemberName))
        setChatMember(*fork, ChatSettings::MemberName, *settings);
    // The copy goes right after its source, and SwitchChat gets the row it has once inserted.
    const int at = rowOfChat(chat) + 1;
    allChats.insert(allChats.begin() + at, fork);
    SwitchChat(at);
    RefreshChatsList();
    SaveChatsAsync();
}

QCoro::Task<> MainPage::DeleteMessageAsync(int message) {
    // The page may be destroyed while the dialog is awaited; after that, self is tested before any
    // member is touched.
    QPointer<MainPage> self(this);
    const ChatPtr chat = Current();
    if (!chat || chatBusy(chat) || message < 0 || message >= int(chat->Messages.size()))
        co_return;
    // Serves both the undo and the comparison after the dialog. It holds at least one message, as
    // the index check has passed, so back() is valid.
    const std::vector<Message> before = chat->Messages;
    const std::shared_ptr<const Json> members = chat->Members;
    // Worked out before the user is asked, to know how much goes. The result fits only these
    // messages and members, hence the comparison after the dialog.
    chatVersions::Removal removal =
        chatVersions::removeMessage(before, chatVersions::of(*chat), size_t(message));
    if (chatVersions::exchangesIn(removal.removed) > 1) {
        auto* dialog = new ContentDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setTitle(QStringLiteral("Удалить сообщение?"));
        auto* text =
            new QLabel(QStringLiteral("Вместе с ним будет удалено то, что за ним следует: обменов — %1.")
                           .arg(chatVersions::exchangesIn(removal.removed)));
        text->setWordWrap(true);
        dialog->setContent(text);
        dialog->setPrimaryButtonText(QStringLiteral("Удалить"));
        dialog->setSecondaryButtonText(QStringLiteral("Отмена"));
        ContentDialogResult answer = ContentDialogResult::None;
        try {
            // Escape gives None, which counts as a refusal. A dialog destroyed unanswered throws
            // instead, and the coroutine ends without touching the page.
            answer = co_await dialog->ShowAsync();
        } catch (const ContentDialogGone&) {
            co_return;
        }
        // The chat may have changed meanwhile; then nothing is deleted.
        if (!self || answer != ContentDialogResult::Primary || Current() != chat || chatBusy(chat) ||
            chat->Members != members || chat->Messages.size() != before.size() ||
            chat->Messages.identity() != uint64_t(reinterpret_cast<uintptr_t>(before.back().get())))
            co_return;
    }
    UndoDeleteBtn->hide(); // Ctrl+Z takes this one back first
    // One deletion can be undone at a time, so the line offering the previous undo goes before its
    // record is replaced.
    if (m_deletedMessage && m_deletedMessage->undoLine)
        ChatPanel->remove(m_deletedMessage->undoLine);
    m_deletedMessage =
        std::make_shared<DeletedMessage>(DeletedMessage{chat, before, members, size_t(message), nullptr});
    chatVersions::apply(*chat, std::move(removal.after));
    reshowFrom(chat, size_t(message), before.size());
    AddMessage(Speaker::System, QStringLiteral("Сообщение удалено."));
    m_deletedMessage->undoLine =
        ViewElements::actionLine(QStringLiteral("Вернуть"), [this] { UndoDeleteMessage(); });
    ChatPanel->append(m_deletedMessage->undoLine);
    ScrollToEnd();
    SaveChatsAsync();
    RefreshChatsList();
}

bool MainPage::UndoDeleteMessage() {
    // Taken out first, so a second call finds nothing and returns false.
    const std::shared_ptr<DeletedMessage> deleted = std::exchange(m_deletedMessage, nullptr);
    if (!deleted)
        return false;
    if (deleted->undoLine)
        ChatPanel->remove(deleted->undoLine);
    const ChatPtr chat = deleted->chat.lock();
    // A chat can still be alive though it has left the list; it is not restored then.
    if (!chat || rowOfChat(chat) < 0)
        return false;
    // Counted now and not taken from the deletion, since messages may have been added in between
    // and their rows must go too.
    const size_t now = chat->Messages.size();
    // Messages and members go back together, because versions are read against the messages they
    // belong to.
    chat->Messages = deleted->messages;
    chat->Members = deleted->members;
    if (Current() == chat)
        reshowFrom(chat, deleted->from, now);
    SaveChatsAsync();
    RefreshChatsList();
    return true;
}

// The order is that of hiddenMessages, so a position in this list is the k of
// showHiddenVersionMessage as long as the chat has not changed in between.
std::vector<Message> MainPage::hiddenVersionMessages(const ChatPtr& chat) const {
    std::vector<Message> out;
    if (!chat || !chatVersions::of(*chat))
        return out;
    for (const chatVersions::Hidden& h :
         chatVersions::hiddenMessages(chat->Messages, chatVersions::of(*chat)))
        out.push_back(h.message);
    return out;
}

int MainPage::showHiddenVersionMessage(const ChatPtr& chat, int k) {
    if (!chat || chatBusy(chat) || !chatVersions::of(*chat) || k < 0)
        return -1;
    const std::vector<chatVersions::Hidden> hidden =
        chatVersions::hiddenMessages(chat->Messages, chatVersions::of(*chat));
    if (k >= int(hidden.size()))
        return -1;
    const chatVersions::Hidden& h = hidden[size_t(k)];
    // The view changes from the first point of the route, while the search below starts at the
    // last: with points at 2 and 6, rows are redrawn from 2 and the message is sought from 6.
    const size_t from = h.route.front().first;
    const size_t old = chat->Messages.size();
    chatVersions::apply(*chat, chatVersions::showRoute(chat->Messages, chatVersions::of(*chat), h.route));
    reshowFrom(chat, from, old);
    SaveChatsAsync();
    // The same message object as read again: the first equal one after the last point passed.
    const std::vector<Message>& messages = chat->Messages;
    for (size_t i = h.route.back().first; i < messages.size(); ++i)
        if (*messages[i] == *h.message)
            return int(i);
    // Here the versions have already been switched and saved; the earlier -1 results leave the
    // chat unchanged.
    return -1;
}
