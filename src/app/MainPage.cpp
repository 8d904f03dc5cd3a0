/*
 * Builds the application's page and ties its parts together. The constructor copies the deployment
 * values, has InitializeComponent make the widgets and connect their signals, applies the stored
 * look, then starts the key check and the chat load, which may go on after it returns. The waiting
 * sign and the retry offer look up Current() whenever their callbacks run, so currentChatIndex
 * decides which chat they act on.
 */
#include "app/MainPage.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "conversation/InputKeyFilter.h"
#include "conversation/InputRowLook.h"
#include "conversation/ReplyNotifier.h"
#include "platform/FontIcon.h"
#include "platform/SplitView.h"
#include "settings/LocalSettings.h"
#include "store/ChatListModel.h"
#include "store/DeletedChat.h"
#include "ui_MainPage.h"
#include "view/ChatHeader.h"
#include "view/EndAction.h"
#include "view/StreamedAnswer.h"
#include "view/ThemeSwitch.h"
#include "view/WaitingSign.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

// Members are initialised in the order the class declares them: the public constants come before
// m_ctx, so they read context while it is still whole, and m_localSettings comes after it, so
// m_ctx.settingsFile is filled. Declaring m_ctx above the constants would leave them reading a
// moved-from object.
MainPage::MainPage(PageContext context, QWidget* parent)
    : QWidget(parent), DirectApiUrl(QStringLiteral("https://") + context.deployment.openAiHost +
                                    QStringLiteral("/v1/chat/completions")),
      GOOGLE_API_KEY(context.deployment.googleApiKey), GOOGLE_CX(context.deployment.googleCx),
      HelpUrl(context.deployment.helpUrl), m_ctx(std::move(context)),
      m_localSettings(std::make_unique<LocalSettings>(m_ctx.settingsFile)) {
    InitializeComponent();
    wireMarkdownLook();
    wireThemeAndTextSize();
    // Neither task is awaited: a QCoro task runs at once up to its first suspension, then the
    // constructor goes on.
    EnsureApiKeyAsync();
    LoadChatsAsync();
    // textChanged reports only changes, so the starting state is set by hand.
    SendBtn->setEnabled(false);
    SendIcon->setForeground(InputRowLook::sendForeground(false));
    connect(InputBox, &QPlainTextEdit::textChanged, this, &MainPage::InputBox_TextChanged);
    // toggled is emitted only when the checked state flips; a button already unchecked emits
    // nothing, hence the direct UpdateModeUI() call.
    ModeBtn->setChecked(false);
    UpdateModeUI();
}

MainPage::~MainPage() {
    // The widget base hides the window and destroys the children only after this page's
    // members are gone. What happens on the way out (a title box losing the focus commits
    // and saves its title) must reach a whole page, so it happens here.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    hide();
}

void MainPage::InitializeComponent() {
    // A second run would build a second set of widgets and connect everything again.
    if (_contentLoaded)
        return;
    _contentLoaded = true;
    m_ui = std::make_unique<Ui::MainPage>();
    m_ui->setupUi(this);
    // Plain copies of the pointers setupUi filled in; the widgets belong to their Qt parents, so
    // neither these members nor m_ui delete them.
    Split = m_ui->Split;
    Split->setPane(m_ui->PaneArea);
    NewChatBtn = m_ui->NewChatBtn;
    ChatsList = m_ui->ChatsList;
    SettingsBtn = m_ui->SettingsBtn;
    ChatScroll = m_ui->ChatScroll;
    InputBox = m_ui->InputBox;
    ModeBtn = m_ui->ModeBtn;
    SendBtn = m_ui->SendBtn;
    SendIcon = m_ui->SendIcon;
    ModeIcon = m_ui->ModeIcon;
    ChatsBtn = m_ui->ChatsBtn;
    Split->setPaneButton(ChatsBtn);
    ChatPanel = new ConversationPanel(this);
    ChatScroll->setPanel(ChatPanel);
    themeSwitch = new ThemeSwitch(this);
    m_chatListModel = new ChatListModel(this);
    streamedAnswer = new StreamedAnswer(ChatPanel, ChatScroll, this);
    waitingSign = new WaitingSign(ChatPanel, ChatScroll, this);
    waitingSign->wanted = [this] { return _pendingRequests.isPending(Current()); };
    waitingSign->onStop = [this] { _pendingRequests.stop(Current()); };
    connect(&_pendingRequests, &PendingRequests::changed, waitingSign, &WaitingSign::refresh);
    retryOffer = new EndAction(
        ChatPanel, ChatScroll, QStringLiteral("Повторить"), [this] { Retry_Click(); }, this);
    retryOffer->wanted = [this] { return canRetry(Current()); };
    // canRetry() depends on whether a request is under way, so a change there has the offer ask
    // again.
    connect(&_pendingRequests, &PendingRequests::changed, retryOffer, &EndAction::refresh);

    connect(NewChatBtn, &QPushButton::clicked, this, &MainPage::NewChatBtn_Click);
    connect(SettingsBtn, &QPushButton::clicked, this, &MainPage::SettingsBtn_Click);
    connect(ChatsBtn, &QPushButton::clicked, this, &MainPage::ChatsBtn_Click);
    // The checked state, not the click: a screen reader's toggle action or code flips the
    // button without a click, and the row must follow every flip.
    connect(ModeBtn, &QToolButton::toggled, this, &MainPage::ModeBtn_Click);
    connect(SendBtn, &QToolButton::clicked, this, &MainPage::SendBtn_Click);
    InputKeyFilter::install(InputBox, SendIcon, [this](QKeyEvent* e) { return InputBox_KeyDown(e); });
    initKeeping();
    initChatSearch();
    initShortcuts();
    initFindInChat();
    initVersions();
    initAttachments();
    initChatHeader();
    // Index 1 puts the header after the bar's first item, and stretch 1 gives it spare width.
    // chatHeader is null until initChatHeader() has run.
    m_ui->topBar->insertWidget(1, chatHeader, 1);
    // The bar keeps its height, so the conversation keeps its size.
    chatHeader->setMaximumHeight(ChatsBtn->sizeHint().height());
    m_replyNotifier =
        new ReplyNotifier([this] { return isActiveWindow(); },
                          [this](const ChatPtr& chat) { ShowChatFromNotification(chat); }, this);
}

// With three chats, index 2 gives the last one, while -1 and 3 give null.
ChatPtr MainPage::Current() const {
    if (currentChatIndex >= 0 && currentChatIndex < int(allChats.size()))
        return allChats[size_t(currentChatIndex)];
    return nullptr;
}

QSettings& MainPage::settings() {
    return m_localSettings->settings();
}
