// The send pipeline and the input row.
#include "app/MainPage.h"
#include "conversation/Attachment.h"
#include "conversation/AttachmentTray.h"
#include "conversation/ChatTurns.h"
#include "conversation/InputRowLook.h"
#include "conversation/InputText.h"
#include "conversation/PendingRequests.h"
#include "platform/FontIcon.h"
#include "platform/Network.h"
#include "platform/UserError.h"
#include "search/SearchProvider.h"
#include "view/StreamedAnswer.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <algorithm>
#include <exception>
#include <optional>

namespace {

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

// Something to send: typed text, or items for the question.
bool hasQuestion(const MainPage& page) {
    if (page.attachmentTray && page.attachmentTray->isReading())
        return false;
    return !isBlank(inputText(page.InputBox)) || (page.attachmentTray && !page.attachmentTray->isEmpty());
}

void setSendState(MainPage& page, bool enabled) {
    page.SendBtn->setEnabled(enabled);
    page.SendIcon->setForeground(InputRowLook::sendForeground(enabled));
}

// Where a message is in its chat, or -1.
int indexIn(const std::vector<Message>& messages, const Message& m) {
    const auto it = std::find(messages.begin(), messages.end(), m);
    return it == messages.end() ? -1 : int(it - messages.begin());
}

// The message an answer to the question will be: the one after it.
MessageOf answerTo(const ChatPtr& chat, const Message& question) {
    const int at = indexIn(chat->Messages, question);
    return {chat.get(), at < 0 ? int(chat->Messages.size()) : at + 1};
}

// Inserts the answer after its question and shows it in its chat when that is shown.
void storeAndShowAnswer(MainPage& page, const ChatPtr& chat, const Message& question, const QString& text) {
    insertAnswer(chat->Messages, question, MakeMsg(QStringLiteral("assistant"), text));
    const int at = indexIn(chat->Messages, question) + 1;
    const int index = at > 0 ? at : int(chat->Messages.size()) - 1;
    page.messageInserted(chat, index);
    if (page.Current() == chat)
        page.addMessageOf(Speaker::Model, text, {chat.get(), index});
}

bool stillListed(const MainPage& page, const ChatPtr& chat) {
    return std::find(page.allChats.begin(), page.allChats.end(), chat) != page.allChats.end();
}

// Ends the chat's pending mark however its request ends, unless the page is gone.
struct PendingEnd {
    QPointer<MainPage> page;
    std::shared_ptr<RequestStop> stop;
    ~PendingEnd() {
        if (page)
            page->_pendingRequests.end(stop);
    }
};

// What became of one request: the answer, or a stop or a failure with what a streamed
// answer had brought until then.
struct Asked {
    QString answer;
    QString soFar;
    std::optional<TokenUsage> usage;
    bool stopped = false;
    std::exception_ptr failure;
};

// Asks the model with the chat's history up to the question, showing a streamed answer's text
// while it arrives. Never throws: a stop or a failure is in the result.
QCoro::Task<Asked> askModel(QPointer<MainPage> page, ChatPtr chat, Message question,
                            std::shared_ptr<RequestStop> stop) {
    Asked out;
    auto soFar = std::make_shared<QString>();
    auto usage = std::make_shared<std::optional<TokenUsage>>();
    const auto onText = [page, chat, soFar, question](const QString& text) {
        *soFar = text;
        if (page && page->Current() == chat)
            page->ShowStreamedText(text, answerTo(chat, question));
    };
    try {
        // A named task, as the load's: gcc 12 miscompiles lambdas inside a co_await expression.
        QCoro::Task<QString> asking =
            page->AskOpenAIAsync(historyUpTo(chat->Messages, question), stop, onText, chat, usage);
        out.answer = co_await std::move(asking);
        out.usage = *usage;
    } catch (const RequestStopped&) {
        out.stopped = true;
    } catch (...) {
        out.failure = std::current_exception();
    }
    out.soFar = *soFar;
    co_return out;
}

// After a stop or a failure, what a streamed answer brought stays, on screen and in the chat.
void keepWhatArrived(MainPage& page, const ChatPtr& chat, const Message& question, const QString& soFar) {
    const QString text = soFar.trimmed();
    if (text.isEmpty() || !stillListed(page, chat))
        return;
    storeAndShowAnswer(page, chat, question, text);
    page.SaveChatsAsync();
}

// One exchange in its chat's turn: the previous exchange of the chat ends first (answer or
// error), so this one's history holds that answer and the answers keep the order of the
// questions. Throws the request's failure.
QCoro::Task<> exchange(QPointer<MainPage> page, ChatPtr chat, Message question) {
    const std::shared_ptr<AsyncLock> turns = page->_chatTurns.of(chat);
    std::optional<AsyncLock::Guard> turn;
    turn.emplace(co_await turns->lock());
    // A chat deleted while its question was pending or queued gets no answer.
    if (!page || !stillListed(*page, chat))
        co_return;
    const std::shared_ptr<RequestStop> stop = page->_pendingRequests.begin(chat);
    const PendingEnd pending{page, stop};
    QCoro::Task<Asked> asking = askModel(page, chat, question, stop);
    const Asked asked = co_await std::move(asking);
    if (!page)
        co_return;
    page->_pendingRequests.end(stop);
    // The growing bubble on screen is this chat's only while it is shown.
    if (page->Current() == chat)
        page->ShowStreamedText(QString());
    if (asked.stopped || asked.failure)
        keepWhatArrived(*page, chat, question, asked.soFar);
    if (asked.failure)
        std::rethrow_exception(asked.failure);
    if (asked.stopped) {
        // The question stays; the chat's next queued question goes out now.
        if (page->Current() == chat)
            page->AddMessage(Speaker::System, QStringLiteral("Запрос остановлен."));
        co_return;
    }
    if (!stillListed(*page, chat))
        co_return;
    storeAndShowAnswer(*page, chat, question, asked.answer);
    if (asked.usage)
        page->ShowUsage(chat, *asked.usage);
    page->AnnounceReply(chat, asked.answer);
    turn.reset();
    co_await page->SaveChatsAsync();
    if (page)
        page->RefreshChatsList();
}

QCoro::Task<> searchAndShow(QPointer<MainPage> page, QString query, ChatPtr asked) {
    const QString found = co_await page->TryGetGoogleContextAsync(query);
    if (!page)
        co_return;
    const QString reply =
        isBlank(found) ? QStringLiteral("Поиск не дал результатов или возникла ошибка.") : found;
    if (isBlank(found))
        page->AddError(reply);
    else
        page->AddSearchResults(found);
    page->AnnounceReply(asked, reply);
}

// The chat a question goes to: the current one, or a new one when none is selected.
ChatPtr chatForQuestion(MainPage& page) {
    if (!page.Current())
        page.NewChat();
    const ChatPtr chat = page.Current();
    if (!chat)
        throw UserError(QStringLiteral("Не удалось создать чат."));
    return chat;
}

// The rest of one send after its first wait. The page may be closed while a request is
// pending, so it is checked after every wait; the chat is kept so that the answer lands in
// the chat where the question was asked even when the user switches chats meanwhile.
// A retry passes the chat's unanswered question, which is sent again with the history as it is.
QCoro::Task<> runSend(QPointer<MainPage> page, QString text, Message retry = nullptr,
                      ElementPtr shown = nullptr, Message fresh = nullptr) {
    const bool searchMode = !retry && page->IsSearchMode();
    // Where a reply that comes while the user is away is announced (AnnounceReply).
    ChatPtr asked = page->Current();
    try {
        if (searchMode) {
            QCoro::Task<> searching = searchAndShow(page, text, asked);
            co_await std::move(searching);
        } else {
            asked = chatForQuestion(*page);
            // A long chat read from the file gets its message objects on a worker first.
            QCoro::Task<> opening = page->OpenMessagesAsync(asked);
            co_await std::move(opening);
            if (!page)
                co_return;
            const Message question = retry ? retry : fresh ? fresh : MakeMsg(QStringLiteral("user"), text);
            if (!retry) {
                asked->Messages.push_back(question);
                page->tieToMessage(shown, {asked.get(), int(asked->Messages.size()) - 1});
                // On disk at once: a crash or a kill while the answer is pending keeps what was typed.
                page->SaveChatsAsync();
            }
            QCoro::Task<> exchanging = exchange(page, asked, question);
            co_await std::move(exchanging);
        }
    } catch (const std::exception& e) {
        if (!page)
            co_return;
        const QString error = QStringLiteral("Ошибка выполнения запроса.\n") + errorMessage(e);
        page->AddError(error);
        if (!searchMode)
            page->OfferTrimmedSend(asked, errorMessage(e));
        page->AnnounceReply(asked, error);
    } catch (...) {
        if (!page)
            co_return;
        page->AddError(QStringLiteral("Ошибка выполнения запроса."));
        page->AnnounceReply(asked, QStringLiteral("Ошибка выполнения запроса."));
    }
    if (!page)
        co_return;
    setSendState(*page, hasQuestion(*page));
}

// The retried question is the chat's own last message object, so its message objects are made
// first (on a worker for a long chat); the chat is checked again after that wait.
QCoro::Task<> retryInChat(QPointer<MainPage> page, ChatPtr chat) {
    QCoro::Task<> opening = page->OpenMessagesAsync(chat);
    co_await std::move(opening);
    if (!page || page->Current() != chat || !page->canRetry(chat))
        co_return;
    runSend(page, QString(), chat->Messages.back());
}

} // namespace

void MainPage::SendBtn_Click() {
    const QString text = inputText(InputBox).trimmed();
    // A search takes the typed text only; the items wait for the next question.
    const bool withItems = !IsSearchMode() && attachmentTray && !attachmentTray->isEmpty();
    if ((text.isEmpty() && !withItems) || (!IsSearchMode() && attachmentTray && attachmentTray->isReading()))
        return;
    // An edited question replaces the old one from there on; what followed stays a version.
    if (isEditing())
        beginEditedSend();
    ++userMsgCount;
    if (userMsgCount >= HintDisappearAfter)
        RemoveSearchHint();
    Message fresh;
    if (withItems) {
        fresh = attachments::questionMessage(text, attachmentTray->items());
        attachmentTray->clear();
    }
    const ElementPtr question = fresh ? addQuestion(fresh) : addMessageOf(Speaker::User, text, {});
    InputBox->setPlainText(QString());
    setSendState(*this, false);
    // Disabling the button would move a focus it held elsewhere; the next message is typed here.
    InputBox->setFocus(Qt::OtherFocusReason);
    runSend(QPointer<MainPage>(this), text, nullptr, question, fresh);
}

void MainPage::ShowStreamedText(const QString& text, MessageOf message) {
    if (text.isEmpty())
        streamedAnswer->clear();
    else
        streamedAnswer->show(text, message);
}

bool MainPage::canRetry(const ChatPtr& chat) const {
    return chat && !_pendingRequests.isPending(chat) && endsUnanswered(chat->Messages);
}

void MainPage::Retry_Click() {
    const ChatPtr chat = Current();
    if (canRetry(chat))
        retryInChat(QPointer<MainPage>(this), chat);
}

void MainPage::ModeBtn_Click() {
    UpdateModeUI();
}

void MainPage::UpdateModeUI() {
    const InputRowLook::Row row =
        InputRowLook::forMode(IsSearchMode(), searchProviderName(context().deployment));
    ModeIcon->setGlyph(row.glyph);
    ModeBtn->setToolTip(row.toolTip);
    ModeBtn->setAccessibleName(row.toolTip);
    InputBox->setPlaceholderText(row.placeholder);
    // A screen reader reads the hint too, as it cannot see the placeholder.
    InputBox->setAccessibleDescription(row.placeholder);
    // The box repaints only when the placeholder appears or goes, not when a shown one is
    // replaced by another text.
    InputBox->viewport()->update();
}

bool MainPage::IsSearchMode() const {
    return ModeBtn && ModeBtn->isChecked();
}

void MainPage::InputBox_TextChanged() {
    setSendState(*this, hasQuestion(*this));
}

bool MainPage::InputBox_KeyDown(QKeyEvent* e) {
    // Escape stops the shown chat's request; with none under way it does what it did.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && isEditing()) {
        CancelEdit();
        return true;
    }
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier)
        return _pendingRequests.stop(Current());
    // Up in an empty box takes the chat's last question back into it.
    if (e->key() == Qt::Key_Up && e->modifiers() == Qt::NoModifier && inputText(InputBox).isEmpty() &&
        Current()) {
        const MessageList& messages = Current()->Messages;
        for (size_t i = messages.size(); i-- > 0;)
            if (messageField(*messages.peek(i), "role") == QStringLiteral("user")) {
                EditQuestion(int(i));
                return isEditing();
            }
        return false;
    }
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool shift = e->modifiers().testFlag(Qt::ShiftModifier);
    // Enter while an item is still being read sends the question once it is in, with it.
    if (enter && !shift && !IsSearchMode() && attachmentTray && attachmentTray->isReading()) {
        attachmentTray->sendWhenRead = true;
        return true;
    }
    if (!enter || shift || !SendBtn->isEnabled())
        return false;
    SendBtn_Click();
    return true;
}
