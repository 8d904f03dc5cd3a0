#pragma once

#include "app/PageContext.h"
#include "chatview/Element.h"
#include "completion/CompletionResponse.h"
#include "conversation/ChatTurns.h"
#include "conversation/PendingRequests.h"
#include "platform/AsyncLock.h"
#include "platform/FramePage.h"
#include "settings/ModelSettings.h"
#include "store/Chat.h"
#include "store/Speaker.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class AttachmentTray;
class ChatHeader;
class ChatListModel;
class ChatSync;
struct ChatMergeResult;
struct MergedVersion;
class DeletedChat;
class QLineEdit;
struct ChatSearchState;
struct ChatFileRead;
class ConversationPanel;
class ConversationView;
class FontIcon;
class LocalSettings;
class QImage;
class QKeyEvent;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QToolButton;
class ReplyNotifier;
class RequestStop;
class SplitView;
class WaitingSign;
class EndAction;
class VersionSwitcher;
struct QuestionEdit;
struct DeletedMessage;
class StreamedAnswer;
class FindBar;
struct FindInChatState;
struct ModelCache;
class TextSize;
class ThemeSwitch;
namespace Ui {
class MainPage;
}

// The application's only page: owns all state and every named element. Member bodies are
// short; the logic sits in small units of the subsystem folders, and each group of members
// is defined in the folder of its subsystem.
class MainPage : public QWidget, public FramePage {
    Q_OBJECT
public:
    explicit MainPage(PageContext context, QWidget* parent = nullptr);
    ~MainPage() override;

    // Constants.
    const QString DirectApiUrl; // "https://" + deployment host + "/v1/chat/completions"
    static constexpr const char* Model = ModelSettings::DefaultModel;
    const QString GOOGLE_API_KEY;
    const QString GOOGLE_CX;
    static constexpr int GOOGLE_RESULTS_TAKE = 3;
    static constexpr int GOOGLE_CONTEXT_LIMIT = 1600;
    const QString HelpUrl;
    static constexpr const char* VaultResource = "OpenAI";
    static constexpr const char* VaultUser = "default";
    static constexpr const char* ChatsFile = "chats.json";
    static constexpr const char* SettingProxyUrlKey = "ProxyUrl";
    static constexpr int HintDisappearAfter = 3;
    // The fixed start of OpenAI's secret keys, shown in the key texts and checked on save.
    static constexpr const char* OpenAiKeyPrefix = "sk-";
    // The page type's full name, as a failed navigation reports it.
    static constexpr const char* TypeFullName = "Quillet_Legacy.MainPage";

    // Chat model.
    std::vector<ChatPtr> allChats;
    int currentChatIndex = -1;
    ChatPtr Current() const;

    int userMsgCount = 0;
    ElementPtr searchHintBubble;
    AsyncLock _ioLock;
    // Sends to one chat run one after the other; different chats run side by side.
    ChatTurns _chatTurns;
    // The chats' requests under way, and their stops (Escape in the input box).
    PendingRequests _pendingRequests;
    bool _contentLoaded = false;

    // Named elements.
    SplitView* Split = nullptr;
    QPushButton* NewChatBtn = nullptr;
    QListView* ChatsList = nullptr;
    QPushButton* SettingsBtn = nullptr;
    ConversationView* ChatScroll = nullptr;
    QPlainTextEdit* InputBox = nullptr;
    QToolButton* ModeBtn = nullptr;
    QToolButton* SendBtn = nullptr;
    FontIcon* SendIcon = nullptr;
    FontIcon* ModeIcon = nullptr;
    ConversationPanel* ChatPanel = nullptr;
    // «Печатает…» where the shown chat's answer will appear (view/).
    WaitingSign* waitingSign = nullptr;
    // «Повторить» under a chat that ends with an unanswered question (view/).
    EndAction* retryOffer = nullptr;
    // The streamed answer of the shown chat while it arrives (view/).
    StreamedAnswer* streamedAnswer = nullptr;
    // The theme in use and the conversation's text size (view/).
    ThemeSwitch* themeSwitch = nullptr;
    TextSize* textSize = nullptr;
    QPushButton* ChatsBtn = nullptr;

    void InitializeComponent();

    // Read-only views of the state above, for code outside the page's own members and for the
    // tests; the members stay the page's, and only its members change them.
    const std::vector<ChatPtr>& chats() const { return allChats; }
    int chatCount() const { return int(allChats.size()); }
    // The chat at a row of the list; null outside the rows.
    ChatPtr chatAt(int row) const;
    // The row of a chat; -1 when it is not one of the chats.
    int rowOfChat(const ChatPtr& chat) const;
    int currentRow() const { return currentChatIndex; }
    std::vector<QString> chatTitles() const;
    // The sends counted since the chat came on screen (the search hint goes at the third).
    int userMessageCount() const { return userMsgCount; }
    // A load or a save holds the chat file; and how many more wait for it.
    bool fileWorkRunning() const { return _ioLock.isHeld(); }
    int fileWorkWaiting() const { return _ioLock.waiting(); }

    // Send pipeline and input row (conversation/).
    void SendBtn_Click();
    void ModeBtn_Click();
    void UpdateModeUI();
    bool IsSearchMode() const;
    void InputBox_TextChanged();
    // Returns true when the key was handled (and must not reach the text box).
    bool InputBox_KeyDown(QKeyEvent* e);
    // Sends the shown chat's unanswered last question again («Повторить»).
    void Retry_Click();
    // Whether the chat ends with a question without its answer and nothing is under way in it.
    bool canRetry(const ChatPtr& chat) const;
    // Files and images for the next question (conversation/MainPage_Attach.cpp): «Прикрепить»
    // asks for a file; drops on the window and pastes in the box add theirs. Each file is read
    // on a worker; a refused one is an error entry and leaves the rest as it was.
    QToolButton* AttachBtn = nullptr;
    AttachmentTray* attachmentTray = nullptr;
    void AttachBtn_Click();
    QCoro::Task<> AttachFilesAsync(QStringList paths);
    void AttachImage(const QImage& image);
    // The shown chat's streamed answer so far; empty takes it away. `message` is the one the
    // answer will be once stored.
    void ShowStreamedText(const QString& text, MessageOf message = {});

    // Chat file and chat list (store/).
    QCoro::Task<> LoadChatsAsync();
    QCoro::Task<> SaveChatsAsync();
    void RefreshChatsList();
    void NewChat();
    void SwitchChat(int index);
    void NewChatBtn_Click();
    void ChatsBtn_Click();
    void ChatsList_SelectionChanged();
    void DeleteChat_Click(QObject* sender);
    void ChatTitle_LostFocus(QObject* sender);
    bool ChatTitle_KeyDown(QObject* sender, QKeyEvent* e);
    // Completes when every save started so far has finished (used when the window closes).
    QCoro::Task<> FlushSavesAsync();
    // Another writer's change of the chat file (a sync engine's), seen by the watch on it: read
    // on a worker, merged into the chats, saved and shown in place (store/MainPage_Sync.cpp).
    QCoro::Task<> MergeOutsideAsync();
    ChatSync* chatSync() const { return m_chatSync; }
    // Makes the chat's message objects from the text it was read as: on a worker for a long
    // chat (the UI thread goes on), at once for a short one. Done when they are there.
    QCoro::Task<> OpenMessagesAsync(ChatPtr chat);
    // Undo of the latest deletion, export, copy and restore of the history (store/).
    void UndoDeleteChat();
    void ChatsList_ContextMenu(const QPoint& at);
    QCoro::Task<> ExportChatAsync(ChatPtr chat, bool markdown);
    QCoro::Task<> SaveChatsCopyAsync();
    QCoro::Task<> LoadChatsFromFileAsync();
    // Chats from another client's export, our chat file or our Markdown export (store/):
    // read on a worker, shown as found, appended once the user agrees.
    QCoro::Task<> ImportChatsAsync();
    // The largest file a restore reads.
    static constexpr qint64 RestoreLimit = qint64(256) << 20;
    // Asks for a file to write (save) or read; empty when the user cancels. The desktop's file
    // dialog unless replaced (the tests choose their own files).
    struct FileChoice {
        bool save = true;
        QString caption;
        QString suggestedName;
        QString filter;
    };
    std::function<QString(const FileChoice&)> chooseFile;
    QToolButton* ChatsMenuBtn = nullptr;
    // Shown with the notice of a deletion, until the conversation is cleared.
    QPushButton* UndoDeleteBtn = nullptr;
    // Search across chats (store/): hides the rows of chats that do not match; allChats and
    // currentChatIndex stay as they are.
    QLineEdit* ChatSearchBox = nullptr;
    void ChatSearchBox_TextChanged(const QString& text);
    void FocusChatSearch();
    // Hides and shows the rows as the last finished search found them.
    void applyChatFilter();
    // The current chat was opened from the search's results: its matching message is brought
    // into view with the match marked, through the find in the chat.
    void ShowChatSearchMatch();
    // Keyboard (store/): the next (+1) or previous (-1) shown chat, the title box of the
    // current chat, the last answer of the current chat to the clipboard.
    void StepChat(int step);
    void RenameCurrentChat();
    void CopyLastAnswer();

    // Completion client (completion/).
    // A stop given ends the request when the user asks (RequestStopped), with no fallback.
    // With streamed answers on, onText gets the answer's text so far as it arrives.
    QCoro::Task<QString> AskOpenAIAsync(std::vector<Message> history,
                                        std::shared_ptr<RequestStop> stop = nullptr,
                                        std::function<void(const QString&)> onText = {},
                                        ChatPtr chat = nullptr,
                                        std::shared_ptr<std::optional<TokenUsage>> usage = nullptr);
    // The token counts of an answer in chat, with the chat's total this session, as a dim line
    // under it when the chat is shown (view/).
    void ShowUsage(const ChatPtr& chat, const TokenUsage& usage);
    // After a refusal as too long for the model: offers to send only the last messages once
    // (conversation/).
    void OfferTrimmedSend(const ChatPtr& chat, const QString& error);
    QString BuildEndpoint();
    bool IsProxyEndpoint(const QString& endpoint) const;
    std::optional<QString> LoadSetting(const QString& key);
    void SaveSetting(const QString& key, const std::optional<QString>& value);

    // The shown chat's title, connection and model above the conversation (view/ChatHeader),
    // with each connection's model list fetched once a session (completion/MainPage_Models.cpp).
    ChatHeader* chatHeader = nullptr;
    void ShowChatHeader();
    // After the settings were saved: the header and the model lists follow them.
    void ConnectionsChanged();
    QCoro::Task<> FetchModelsAsync(QString connectionId, bool refresh);

    // Key store, key prompt, settings dialog (settings/).
    QCoro::Task<std::optional<QString>> GetApiKeyFromVault();
    QCoro::Task<> SaveApiKeyToVault(QString key);
    QCoro::Task<std::optional<QString>> ApiKey();
    QCoro::Task<> EnsureApiKeyAsync();
    void SettingsBtn_Click();

    // Desktop notifications (conversation/MainPage_Notify.cpp): a reply (answer or error) for
    // chat arrived; announced when the window is not active. A click brings the user to chat.
    void AnnounceReply(const ChatPtr& chat, const QString& text);
    void ShowChatFromNotification(const ChatPtr& chat);

    // Versions of a conversation, the edit of a question, a fork and the deletion of a message
    // (conversation/MainPage_Versions.cpp). `message` is an index in the shown chat's messages.
    // «Ответить заново»: the answer's question is asked again; the new answer is shown, the
    // old one kept as a version.
    void AnswerAgain(int message);
    void ShowVersion(int message, int version);
    // «Изменить»: the question's text goes into the input box, marked «Редактирование»; the
    // next send replaces the question from there on, keeping what followed as a version.
    void EditQuestion(int message);
    void CancelEdit();
    bool isEditing() const;
    // «Новый чат отсюда»: a copy of the shown branch up to the message, after the chat.
    void ForkChat(int message);
    // «Удалить сообщение», asked first when more than one exchange goes; Ctrl+Z and «Вернуть»
    // take it back.
    QCoro::Task<> DeleteMessageAsync(int message);
    bool UndoDeleteMessage();
    // Whether the chat has a request under way or waiting, so its messages must stay.
    bool chatBusy(const ChatPtr& chat);
    VersionSwitcher* versionSwitcher = nullptr;
    // The messages of a chat's versions not shown (the search across chats looks at them), and
    // showing the versions that hold the k-th of them; its index in the messages, or -1.
    std::vector<Message> hiddenVersionMessages(const ChatPtr& chat) const;
    int showHiddenVersionMessage(const ChatPtr& chat, int k);
    QWidget* EditBar = nullptr;

    // Web search (search/).
    QCoro::Task<QString> TryGetGoogleContextAsync(QString query);

    // Message view (view/).
    ElementPtr MakeBubble(const QString& text, bool isUser, bool isSystem);
    void AddMessage(const QString& who, const QString& text);
    void AddOnlyToView(const QString& who, const QString& text);
    // The same by speaker; the label shown is the speaker's own.
    ElementPtr MakeBubble(const QString& text, Speaker who);
    void AddMessage(Speaker who, const QString& text);
    void AddOnlyToView(Speaker who, const QString& text);
    void AddError(const QString& text);
    // A speaker's label line and bubble, tied and knowing their message when it is one of a
    // chat's (else `message` is empty); returns the bubble.
    ElementPtr addMessageOf(Speaker who, const QString& text, MessageOf message);
    // The user's bubble of a question as a message object (one with attachments); returns it.
    ElementPtr addQuestion(const Message& question);
    // A stored message's bubble: its text, or the text parts and images of content parts.
    ElementPtr bubbleOfMessage(const Message& msg);
    // A bubble shown before its message was stored (a question) now knows it, and so does its label line.
    void tieToMessage(const ElementPtr& bubble, MessageOf message);
    // A message was inserted into the chat at `index`: the shown elements of later ones follow.
    void messageInserted(const ChatPtr& chat, int index);
    // Replaces the view's elements with one bubble per message, each made when first needed.
    void ShowMessages(MessageList messages);
    void ScrollToEnd();
    // Find in the chat (view/): the bar above the input row; the matches are marked in the
    // view. Ctrl+F opens it with the focus in its field; Escape closes it and the focus goes
    // back to the input box.
    FindBar* findBar = nullptr;
    void OpenFind();
    void CloseFind();
    // The next (+1) or previous (-1) match, going round, brought into view.
    void StepFind(int step);
    // Opens the find on `query` with the current match in the element showing `content` (the
    // `occurrence`th one of that text, from 0), brought into view.
    void ShowFindAt(const QString& query, const QString& content, int occurrence);
    // Where the current match goes when a find is done: the first from the view's top, the
    // one before (the conversation changed), the one in a given element.
    enum class FindAim { FromView, Keep, AtElement };
    void ShowSearchHint();
    void RemoveSearchHint();
    void AddSearchResults(const QString& text);

    const PageContext& context() const { return m_ctx; }
    QSettings& settings();
    ChatListModel* chatListModel() const { return m_chatListModel; }

    // Window closing (app/): waits for running saves, then saves again while the chats changed
    // since the last save, so nothing typed or received is lost. False when a save failed.
    QCoro::Task<bool> PrepareCloseAsync();
    // The frame's view of the page (forwarding to the members above and the view's).
    QWidget* initialFocusWidget() override;
    QCoro::Task<bool> prepareCloseAsync() override { return PrepareCloseAsync(); }
    bool everythingSaved() const override { return chatsSaved(); }
    void showCloseProblem(const QString& error, const QString& notice) override;
    // The file holds the chats as they are now.
    bool chatsSaved() const;
    // Whether the save that finished last wrote the file.
    bool _lastSaveOk = false;
    // The chats as the last save wrote them (chatsFingerprint() at its snapshot); unknown
    // until a save or the load sets it, and then the close saves once more to be sure.
    std::optional<size_t> _savedFingerprint;
    // The load has listed the chats and not yet shown the first; opening a chat ends it.
    bool _firstChatPending = false;
    // While the load's worker reads the chat file.
    bool _loadReading = false;
    QCoro::Task<> warmUpWhileLoadingAsync();
    // Set once the load has read "chats.json" (or found none, or set an unloadable one aside);
    // until then every save refuses to write, so a file never read is never replaced.
    bool _chatFileRead = false;
    size_t chatsFingerprint() const;

private:
    // The load's steps (store/): the model from what was read, and what it shows.
    void fillFromChatFile(ChatFileRead& read);
    // A load that read chats: the list first (true), then, a turn later, the first chat.
    bool listFromChatFile(ChatFileRead& read);
    void showFirstChat(const ChatFileRead& read);
    void showRepair(const ChatFileRead& read);
    void showLoadFailure(const ChatFileRead& read, const QString& error);
    // A label line with the given text over the speaker's bubble; returns the bubble.
    ElementPtr addLabelledMessage(Speaker who, const QString& label, const QString& text,
                                  MessageOf message = {});
    // The conversation's Markdown look, read from and kept in the local settings.
    void wireMarkdownLook();
    // The theme and the text size, read from the local settings; the text size kept there.
    void wireThemeAndTextSize();
    // Settings dialog (settings/). At most one dialog, the first-run prompt or the settings
    // dialog, has its turn: from the keyring read before it opens until its values are stored.
    QCoro::Task<> SettingsDialogAsync();
    enum class DialogTurn { None, Prompt, Settings };
    DialogTurn m_dialogTurn = DialogTurn::None;
    QPointer<QWidget> m_promptDialog;
    // The settings button was clicked while the prompt read or stored the key.
    bool m_settingsAfterPrompt = false;

    PageContext m_ctx;
    std::unique_ptr<LocalSettings> m_localSettings;
    std::unique_ptr<Ui::MainPage> m_ui;
    ChatListModel* m_chatListModel = nullptr;
    std::unique_ptr<DeletedChat> m_deletedChat;
    // Set when the program quits or the page goes: a restore still reading gives up.
    std::shared_ptr<std::atomic<bool>> m_restoreStop = std::make_shared<std::atomic<bool>>(false);
    void initKeeping();
    void showDeletionNotice(const QString& title);
    std::shared_ptr<ChatSearchState> m_chatSearch;
    void initChatSearch();
    void initShortcuts();
    std::shared_ptr<FindInChatState> m_findInChat;
    void initFindInChat();
    void initAttachments();
    void restartFind(FindAim aim, bool scroll);
    void findSlice();
    void showFindMarks(bool scroll);
    QCoro::Task<> searchChatsAsync(QString query);
    ReplyNotifier* m_replyNotifier = nullptr;
    void initVersions();
    // The shown chat's messages from `from` on are new (`oldCount` were shown before).
    void reshowFrom(const ChatPtr& chat, size_t from, size_t oldCount);
    // The edit under way (its chat and question) and the draft it put aside.
    std::shared_ptr<QuestionEdit> m_edit;
    void beginEditedSend();
    std::shared_ptr<DeletedMessage> m_deletedMessage;
    void initChatHeader();
    std::shared_ptr<ModelCache> m_modelCache;
    // The shown chat's own temperature, instruction and history length (settings/).
    QCoro::Task<> ChatSettingsDialogAsync();
    // Each chat's tokens this session; the weak pointer tells a chat made at a freed address.
    std::map<const Chat*, std::pair<std::weak_ptr<Chat>, TokenUsage>> m_usageTotals;
    // The next request of a chat sends only this many last messages (the trimmed send).
    std::map<const Chat*, int> m_trimOnce;
    ChatSync* m_chatSync = nullptr;
    void startChatSync(const ChatFileRead& read, size_t readCount);
    // Takes a merge's chats in (the chats that stay keep their identity, the list its rows),
    // and shows the shown chat's changes in place.
    void applyMerged(const ChatMergeResult& merged, const std::vector<ChatPtr>& before);
    void showMergedMessages(const std::vector<Message>& before);
    // Conflict copies a sync engine left beside the chat file: merged in, then set aside.
    QCoro::Task<> MergeConflictCopiesAsync();
    // Reads another version (the chat file, or the conflict copy at copyPath) and merges it in,
    // again while the chats change meanwhile; null when it gave up or the page went away.
    QCoro::Task<std::shared_ptr<MergedVersion>> mergeVersionAsync(QString copyPath);
};
