#include "app/MainPage.h"
#include "platform/ContentDialog.h"
#include "platform/UserError.h"
#include "settings/HelpPage.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <utility>

namespace {

const QString kSystem = QStringLiteral("Система");

QString keyPrefix() {
    return QString::fromLatin1(MainPage::OpenAiKeyPrefix);
}

void setOpacity(QWidget* w, double opacity) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(opacity);
    w->setGraphicsEffect(effect);
}

// Ends a dialog's turn however its run ends, unless the page is gone.
struct TurnEnd {
    QPointer<MainPage> page;
    std::function<void()> end;
    ~TurnEnd() {
        if (page)
            end();
    }
};

void setPixelFontSize(QWidget* w, int px) {
    QFont f = w->font();
    f.setPixelSize(px);
    w->setFont(f);
}

} // namespace

QCoro::Task<> MainPage::EnsureApiKeyAsync() {
    // One dialog at a time. The settings dialog edits the key too, so while it is open (or
    // reading the keyring) the prompt is not needed; it comes back at the next start.
    if (m_dialogTurn != DialogTurn::None)
        co_return;
    QPointer<MainPage> self(this);
    m_dialogTurn = DialogTurn::Prompt;
    const TurnEnd turn{self, [this] {
                           m_dialogTurn = DialogTurn::None;
                           // Queued: this runs while the prompt's coroutine unwinds.
                           if (std::exchange(m_settingsAfterPrompt, false))
                               QMetaObject::invokeMethod(this, &MainPage::SettingsBtn_Click,
                                                         Qt::QueuedConnection);
                       }};
    try {
        const std::optional<QString> existing = co_await GetApiKeyFromVault();
        if (!self || (existing && !existing->trimmed().isEmpty()))
            co_return;

        auto* box = new QLineEdit;
        box->setPlaceholderText(QStringLiteral("Вставьте API-ключ ") + keyPrefix() + QStringLiteral("..."));
        box->setMinimumWidth(300);
        box->setAccessibleName(QStringLiteral("API-ключ OpenAI"));

        auto* dialog = new ContentDialog(this);
        dialog->setTitle(QStringLiteral("API-ключ OpenAI"));
        dialog->setContent(box);
        dialog->setPrimaryButtonText(QStringLiteral("Сохранить"));
        dialog->setSecondaryButtonText(QStringLiteral("Пропустить"));
        // The prompt now stands in front of the page: a click made before it showed is void.
        m_settingsAfterPrompt = false;
        m_promptDialog = dialog;
        const ContentDialogResult result = co_await dialog->ShowAsync();
        if (!self)
            co_return;
        const QString text = box->text();
        dialog->deleteLater();

        if (result == ContentDialogResult::Primary) {
            if (text.trimmed().isEmpty())
                co_return;
            co_await SaveApiKeyToVault(text.trimmed());
            if (self)
                AddMessage(kSystem, QStringLiteral("Ключ сохранён."));
        } else if (result == ContentDialogResult::Secondary) {
            AddMessage(kSystem, QStringLiteral("Продолжаем без ключа — используйте ПК-прокси."));
        }
    } catch (const std::exception& e) {
        // Nobody awaits the prompt: a refused or unreachable keyring is reported here and the
        // application goes on without a key.
        if (self)
            self->AddError(QStringLiteral("Не удалось сохранить API-ключ: ") + errorMessage(e));
    }
}

void MainPage::SettingsBtn_Click() {
    if (m_dialogTurn == DialogTurn::Prompt && !(m_promptDialog && m_promptDialog->isVisible())) {
        // The prompt is reading the keyring (and may open its dialog next) or storing the
        // key it was given: the settings dialog opens once it has ended, unless it shows.
        m_settingsAfterPrompt = true;
        return;
    }
    if (m_dialogTurn != DialogTurn::None)
        return;
    SettingsDialogAsync();
}

QCoro::Task<> MainPage::SettingsDialogAsync() {
    QPointer<MainPage> self(this);
    m_dialogTurn = DialogTurn::Settings;
    const TurnEnd turn{self, [this] { m_dialogTurn = DialogTurn::None; }};
    try {
        const std::optional<QString> storedKey = co_await GetApiKeyFromVault();
        if (!self)
            co_return;

        auto* panel = new QWidget;
        auto* stack = new QVBoxLayout(panel);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);

        auto* proxyLabel = new QLabel(QStringLiteral("Адрес прокси (ПК):"));
        auto* srvBox =
            new QLineEdit(LoadSetting(QString::fromLatin1(SettingProxyUrlKey)).value_or(QString()));
        srvBox->setObjectName(QStringLiteral("srvBox"));
        srvBox->setPlaceholderText(QStringLiteral("http://0.0.0.0:5550"));
        srvBox->setMinimumWidth(300);
        srvBox->setAccessibleName(QStringLiteral("Адрес прокси"));
        proxyLabel->setBuddy(srvBox);

        auto* keyLabel =
            new QLabel(QStringLiteral("API-ключ OpenAI (") + keyPrefix() + QStringLiteral("…):"));
        auto* keyBox = new QLineEdit(storedKey.value_or(QString()));
        keyBox->setObjectName(QStringLiteral("keyBox"));
        keyBox->setEchoMode(QLineEdit::Password);
        keyBox->setPlaceholderText(keyPrefix() + QString(24, QLatin1Char('*')));
        keyBox->setMinimumWidth(300);
        keyBox->setAccessibleName(QStringLiteral("API-ключ OpenAI"));
        keyLabel->setBuddy(keyBox);

        auto* note = new QLabel(
            QStringLiteral("Если ключ пустой — запросы пойдут через прокси (если указан). Если ключ "
                           "заполнен и прокси пуст — будет прямой доступ к OpenAI."));
        note->setWordWrap(true);
        setPixelFontSize(note, 12);
        setOpacity(note, 0.7);

        auto* help = new QPushButton(QStringLiteral("Как настроить подключение (краткая инструкция)"));
        help->setObjectName(QStringLiteral("helpLink"));
        help->setFlat(true);
        help->setCursor(Qt::PointingHandCursor);
        help->setAutoDefault(false);
        // DeepSkyBlue on a transparent background, like a link.
        help->setStyleSheet(
            QStringLiteral("QPushButton { color: #00BFFF; background: transparent; border: none; "
                           "padding: 0; text-align: left; }"
                           "QPushButton:focus { text-decoration: underline; }"));
        setPixelFontSize(help, 12);
        setOpacity(help, 0.85);

        // The gaps stand for the children's margins (left, top, right, bottom).
        stack->addWidget(proxyLabel);
        stack->addSpacing(4);
        stack->addWidget(srvBox);
        stack->addSpacing(12);
        stack->addWidget(keyLabel);
        stack->addSpacing(4);
        stack->addWidget(keyBox);
        stack->addSpacing(8);
        stack->addWidget(note);
        stack->addSpacing(8);
        stack->addWidget(help, 0, Qt::AlignLeft);

        const QString helpUrl = HelpUrl;
        const QString dataDir = m_ctx.dataDir;
        connect(help, &QPushButton::clicked, panel, [helpUrl, dataDir] {
            // Whether a program opens it, or the address is unusable, is not reported.
            const QUrl url = HelpPage::resolve(helpUrl, dataDir);
            if (url.isValid())
                QDesktopServices::openUrl(url);
        });

        auto* dialog = new ContentDialog(this);
        dialog->setTitle(QStringLiteral("Настройки"));
        dialog->setContent(panel);
        dialog->setPrimaryButtonText(QStringLiteral("Сохранить"));
        dialog->setSecondaryButtonText(QStringLiteral("Отмена"));
        const ContentDialogResult result = co_await dialog->ShowAsync();
        if (!self)
            co_return;
        const QString proxy = srvBox->text().trimmed();
        const QString key = keyBox->text().trimmed();
        dialog->deleteLater();
        if (result != ContentDialogResult::Primary)
            co_return;

        try {
            SaveSetting(QString::fromLatin1(SettingProxyUrlKey), proxy);
        } catch (const std::exception& e) {
            AddError(QStringLiteral("Не удалось сохранить адрес прокси: ") + errorMessage(e));
            co_return;
        }

        if (key.isEmpty()) {
            co_await SaveApiKeyToVault(QString());
            if (!self)
                co_return;
            AddMessage(kSystem, QStringLiteral("Прокси сохранён. API-ключ очищен."));
        } else {
            if (!key.startsWith(keyPrefix()))
                AddError(QStringLiteral("Похоже, что это не похоже на ключ OpenAI (ожидается префикс ") +
                         keyPrefix() + QStringLiteral("). Сохранён как есть."));
            co_await SaveApiKeyToVault(key);
            if (!self)
                co_return;
            AddMessage(kSystem, QStringLiteral("Прокси и API-ключ сохранены."));
        }
    } catch (const std::exception& e) {
        if (self)
            self->AddError(QStringLiteral("Не удалось сохранить API-ключ: ") + errorMessage(e));
    }
}
