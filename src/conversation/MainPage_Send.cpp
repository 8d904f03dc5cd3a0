// The send pipeline and the input row.
#include "app/MainPage.h"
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

void setSendState(MainPage& page, bool enabled) {
    page.SendBtn->setEnabled(enabled);
    page.SendIcon->setForeground(enabled ? InputRowLook::EnabledForeground
                                         : InputRowLook::DisabledForeground);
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

// The rest of one send after its first wait. The page may be closed while a request is
// pending, so it is checked after every wait; the chat is kept so that the answer lands in
// the chat where the question was asked even when the user switches chats meanwhile.
// A retry passes the chat's unanswered question, which is sent again with the history as it is.
QCoro::Task<> runSend(QPointer<MainPage> page, QString text, Message retry = nullptr) {
    const bool searchMode = !retry && page->IsSearchMode();
    // Where a reply that comes while the user is away is announced (AnnounceReply).
    ChatPtr asked = page->Current();
    try {
        if (searchMode) {
            const QString found = co_await page->TryGetGoogleContextAsync(text);
            if (!page)
                co_return;
            const QString reply =
                isBlank(found) ? QStringLiteral("Поиск не дал результатов или возникла ошибка.") : found;
            if (isBlank(found))
                page->AddError(reply);
            else
                page->AddSearchResults(found);
            page->AnnounceReply(asked, reply);
        } else {
            if (!page->Current())
                page->NewChat();
            const ChatPtr chat = page->Current();
            if (!chat)
                throw UserError(QStringLiteral("Не удалось создать чат."));
            asked = chat;
            const Message question = retry ? retry : MakeMsg(QStringLiteral("user"), text);
            if (!retry) {
                chat->Messages.push_back(question);
                // On disk at once: a crash or a kill while the answer is pending keeps what was typed.
                page->SaveChatsAsync();
            }
            // The chat's previous exchange ends first (answer or error), so this one's history
            // holds that answer and the answers keep the order of the questions.
            const std::shared_ptr<AsyncLock> turns = page->_chatTurns.of(chat);
            std::optional<AsyncLock::Guard> turn;
            turn.emplace(co_await turns->lock());
            if (!page)
                co_return;
            // A chat deleted while its question was pending or queued gets no answer.
            if (stillListed(*page, chat)) {
                const std::shared_ptr<RequestStop> stop = page->_pendingRequests.begin(chat);
                const PendingEnd pending{page, stop};
                QString answer;
                // A streamed answer's text so far, shown while it arrives and kept if it ends early.
                QString soFar;
                const auto onText = [page, chat, &soFar](const QString& text) {
                    soFar = text;
                    if (page && page->Current() == chat)
                        page->ShowStreamedText(text);
                };
                bool stopped = false;
                std::exception_ptr failure;
                try {
                    answer =
                        co_await page->AskOpenAIAsync(historyUpTo(chat->Messages, question), stop, onText);
                } catch (const RequestStopped&) {
                    stopped = true;
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!page)
                    co_return;
                page->_pendingRequests.end(stop);
                // The growing bubble on screen is this chat's only while it is shown.
                if (page->Current() == chat)
                    page->ShowStreamedText(QString());
                if ((stopped || failure) && !soFar.trimmed().isEmpty() && stillListed(*page, chat)) {
                    // What arrived stays, on screen and in the chat.
                    insertAnswer(chat->Messages, question,
                                 MakeMsg(QStringLiteral("assistant"), soFar.trimmed()));
                    if (page->Current() == chat)
                        page->AddMessage(Speaker::Model, soFar.trimmed());
                    page->SaveChatsAsync();
                }
                if (failure)
                    std::rethrow_exception(failure);
                if (stopped) {
                    // The question stays; the chat's next queued question goes out now.
                    if (page->Current() == chat)
                        page->AddMessage(Speaker::System, QStringLiteral("Запрос остановлен."));
                } else if (stillListed(*page, chat)) {
                    insertAnswer(chat->Messages, question, MakeMsg(QStringLiteral("assistant"), answer));
                    if (page->Current() == chat)
                        page->AddMessage(Speaker::Model, answer);
                    page->AnnounceReply(chat, answer);
                    turn.reset();
                    co_await page->SaveChatsAsync();
                    if (!page)
                        co_return;
                    page->RefreshChatsList();
                }
            }
        }
    } catch (const std::exception& e) {
        if (!page)
            co_return;
        const QString error = QStringLiteral("Ошибка выполнения запроса.\n") + errorMessage(e);
        page->AddError(error);
        page->AnnounceReply(asked, error);
    } catch (...) {
        if (!page)
            co_return;
        page->AddError(QStringLiteral("Ошибка выполнения запроса."));
        page->AnnounceReply(asked, QStringLiteral("Ошибка выполнения запроса."));
    }
    if (!page)
        co_return;
    setSendState(*page, !isBlank(inputText(page->InputBox)));
}

} // namespace

void MainPage::SendBtn_Click() {
    const QString text = inputText(InputBox).trimmed();
    if (text.isEmpty())
        return;
    ++userMsgCount;
    if (userMsgCount >= HintDisappearAfter)
        RemoveSearchHint();
    AddMessage(Speaker::User, text);
    InputBox->setPlainText(QString());
    setSendState(*this, false);
    // Disabling the button would move a focus it held elsewhere; the next message is typed here.
    InputBox->setFocus(Qt::OtherFocusReason);
    runSend(QPointer<MainPage>(this), text);
}

void MainPage::ShowStreamedText(const QString& text) {
    if (text.isEmpty())
        streamedAnswer->clear();
    else
        streamedAnswer->show(text);
}

void MainPage::Retry_Click() {
    const ChatPtr chat = Current();
    if (!chat || _pendingRequests.isPending(chat) || !endsUnanswered(chat->Messages))
        return;
    runSend(QPointer<MainPage>(this), QString(), chat->Messages.back());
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
    // The box repaints only when the placeholder appears or goes, not when a shown one is
    // replaced by another text.
    InputBox->viewport()->update();
}

bool MainPage::IsSearchMode() const {
    return ModeBtn && ModeBtn->isChecked();
}

void MainPage::InputBox_TextChanged() {
    setSendState(*this, !isBlank(inputText(InputBox)));
}

bool MainPage::InputBox_KeyDown(QKeyEvent* e) {
    // Escape stops the shown chat's request; with none under way it does what it did.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier)
        return _pendingRequests.stop(Current());
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool shift = e->modifiers().testFlag(Qt::ShiftModifier);
    if (!enter || shift || !SendBtn->isEnabled())
        return false;
    SendBtn_Click();
    return true;
}
