// The search across chats: the page's members. The scan runs in ChatSearch on a worker; each
// keystroke cancels the search before it.
#include "app/MainPage.h"
#include "platform/ClearButton.h"
#include "platform/SplitView.h"
#include "platform/UserError.h"
#include "platform/Worker.h"
#include "store/ChatListModel.h"
#include "store/ChatSearch.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <atomic>
#include <unordered_set>

struct ChatSearchState {
    std::shared_ptr<ChatSearch> search = std::make_shared<ChatSearch>();
    std::shared_ptr<std::atomic<bool>> cancel;
    unsigned generation = 0;
    // The last finished search: the chats it looked at and those that matched. Chats made
    // since are shown, as they were not searched.
    bool active = false;
    // Some row may be hidden: showing the list again must visit them.
    bool rowsHidden = false;
    std::unordered_set<const Chat*> searched;
    std::unordered_map<const Chat*, ChatListModel::Snippet> hits;
    // The message that holds each chat's match; none when only the title matched.
    std::unordered_map<const Chat*, int> hitMessages;
};

void MainPage::initChatSearch() {
    m_chatSearch = std::make_shared<ChatSearchState>();
    ChatSearchBox = new QLineEdit(this);
    ChatSearchBox->setObjectName(QStringLiteral("ChatSearchBox"));
    ChatSearchBox->setPlaceholderText(QStringLiteral("Поиск по чатам"));
    ChatSearchBox->setAccessibleName(QStringLiteral("Поиск по чатам"));
    ChatSearchBox->setToolTip(QStringLiteral("Поиск по чатам (Ctrl+Shift+F)"));
    enableClearButton(ChatSearchBox);
    if (auto* pane = qobject_cast<QBoxLayout*>(ChatsList->parentWidget()->layout()))
        pane->insertWidget(0, ChatSearchBox);
    connect(ChatSearchBox, &QLineEdit::textChanged, this, &MainPage::ChatSearchBox_TextChanged);
    auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, &MainPage::FocusChatSearch);
}

void MainPage::FocusChatSearch() {
    if (!Split->IsPaneOpen())
        Split->setIsPaneOpen(true);
    ChatSearchBox->setFocus(Qt::ShortcutFocusReason);
    ChatSearchBox->selectAll();
}

void MainPage::ChatSearchBox_TextChanged(const QString& text) {
    ChatSearchState& state = *m_chatSearch;
    ++state.generation;
    if (state.cancel)
        *state.cancel = true;
    state.cancel.reset();
    if (text.trimmed().isEmpty()) {
        state.active = false;
        state.searched.clear();
        state.hits.clear();
        state.hitMessages.clear();
        applyChatFilter();
        return;
    }
    searchChatsAsync(text.trimmed());
}

QCoro::Task<> MainPage::searchChatsAsync(QString query) {
    QPointer<MainPage> self(this);
    std::shared_ptr<ChatSearchState> state = m_chatSearch;
    const unsigned generation = state->generation;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    state->cancel = cancel;
    try {
        // Only pointers are copied here: the messages are shared, never changed.
        std::vector<ChatSearch::Source> sources;
        sources.reserve(allChats.size());
        std::unordered_set<const Chat*> searched;
        for (const ChatPtr& chat : allChats) {
            // A chat not yet opened is searched in its text, on the worker.
            if (!chat->Messages.isDecoded())
                sources.push_back({chat, chat->Title, {}, chat->Messages.encoded()});
            else
                sources.push_back({chat, chat->Title, chat->Messages.items()});
            sources.back().others = hiddenVersionMessages(chat);
            searched.insert(chat.get());
        }
        QCoro::Task<std::optional<std::vector<ChatSearch::Hit>>> searching =
            Worker::run([search = state->search, sources = std::move(sources), query,
                         cancel] { return search->run(sources, query, *cancel); },
                        m_ctx.startWorker);
        std::optional<std::vector<ChatSearch::Hit>> hits = co_await std::move(searching);
        if (!self || state->generation != generation || !hits)
            co_return;
        state->active = true;
        state->searched = std::move(searched);
        state->hits.clear();
        state->hitMessages.clear();
        for (const ChatSearch::Hit& hit : *hits) {
            state->hits[hit.chat.get()] = {hit.line, hit.matchStart, hit.matchLength};
            if (hit.message >= 0)
                state->hitMessages[hit.chat.get()] = hit.message;
        }
        applyChatFilter();
    } catch (const std::exception& e) {
        if (self && state->generation == generation)
            AddError(QStringLiteral("Ошибка поиска по чатам: ") + errorMessage(e));
    }
}

void MainPage::ShowChatSearchMatch() {
    if (!m_chatSearch || !m_chatSearch->active)
        return;
    const ChatPtr chat = Current();
    const auto hit = chat ? m_chatSearch->hitMessages.find(chat.get()) : m_chatSearch->hitMessages.end();
    if (hit == m_chatSearch->hitMessages.end())
        return;
    // A match in another version: that version is shown first.
    int match = hit->second;
    if (match >= int(chat->Messages.size()) &&
        (match = showHiddenVersionMessage(chat, match - int(chat->Messages.size()))) < 0)
        return;
    hit->second = match; // it is in the shown messages now
    // The message's bubble is the one with its text: the how-manieth of the same text.
    // One message at a time: a chat not opened yet stays as the file's text.
    const MessageList& messages = chat->Messages;
    const QString content = messageContent(*messages.peek(size_t(match)));
    int occurrence = 0;
    for (int i = 0; i < match; ++i)
        occurrence += messageContent(*messages.peek(size_t(i))) == content;
    ShowFindAt(ChatSearchBox->text().trimmed(), content, occurrence);
}

void MainPage::applyChatFilter() {
    if (!m_chatSearch)
        return;
    ChatSearchState& state = *m_chatSearch;
    if (!state.active && !state.rowsHidden)
        return;
    m_chatListModel->setSnippets(state.active ? state.hits : decltype(state.hits){}, state.active);
    state.rowsHidden = state.active;
    for (int row = 0; row < int(allChats.size()); ++row) {
        const Chat* chat = allChats[size_t(row)].get();
        ChatsList->setRowHidden(row,
                                state.active && state.searched.contains(chat) && !state.hits.contains(chat));
    }
}
