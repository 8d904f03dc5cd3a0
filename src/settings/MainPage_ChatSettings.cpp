// The shown chat's own temperature, system instruction and history length.
#include "app/MainPage.h"
#include "platform/ContentDialog.h"
#include "platform/UserError.h"
#include "settings/ModelSettings.h"
#include "store/ChatSettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>
#include <utility>

// Lets the user edit the settings in which this chat departs from the global ones. The temperature
// and instruction fields start with the value in force, the chat's own or else the global one, and
// on saving only the differences are kept. Does nothing without a chat or while another dialog has
// the turn.
QCoro::Task<> MainPage::ChatSettingsDialogAsync() {
    // Fetched once, before the wait, so the result goes to the chat whose values were shown,
    // whatever Current() returns by then.
    const ChatPtr chat = Current();
    if (!chat || m_dialogTurn != DialogTurn::None)
        co_return;
    const ModelSettings global = ModelSettings::read([this](const QString& key) { return LoadSetting(key); });
    ChatSettings own = ChatSettings::of(*chat);

    auto* panel = new QWidget;
    auto* temperature =
        new QLineEdit(ModelSettings::temperatureText(own.temperature.value_or(global.temperature)));
    temperature->setObjectName(QStringLiteral("chatTemperatureBox"));
    temperature->setAccessibleName(QStringLiteral("Температура"));
    temperature->setPlaceholderText(QStringLiteral("0–2"));
    auto* system = new QPlainTextEdit(own.systemPrompt.value_or(global.systemPrompt));
    system->setObjectName(QStringLiteral("chatSystemPromptBox"));
    system->setAccessibleName(QStringLiteral("Системная инструкция"));
    system->setTabChangesFocus(true);
    system->setFixedHeight(72);
    auto* history = new QSpinBox;
    history->setObjectName(QStringLiteral("chatHistoryBox"));
    history->setAccessibleName(QStringLiteral("Сколько истории отправлять"));
    // The special text stands for the minimum, so 0 reads as the whole history and is saved as no
    // limit.
    history->setRange(0, 100000);
    history->setSpecialValueText(QStringLiteral("всю историю"));
    history->setSuffix(QStringLiteral(" последних сообщений"));
    history->setValue(own.historyLimit.value_or(0));
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    for (auto [text, field] :
         {std::pair{QStringLiteral("Температура (0–2):"), static_cast<QWidget*>(temperature)},
          std::pair{QStringLiteral("Системная инструкция:"), static_cast<QWidget*>(system)},
          std::pair{QStringLiteral("Сколько истории отправлять:"), static_cast<QWidget*>(history)}}) {
        auto* label = new QLabel(text);
        label->setBuddy(field);
        stack->addWidget(label);
        stack->addWidget(field);
    }

    // Nothing suspends between the check at the top and this line, so no other dialog can take the
    // turn in between.
    m_dialogTurn = DialogTurn::Settings;
    const QPointer<MainPage> self(this);
    auto* dialog = new ContentDialog(this);
    dialog->setTitle(QStringLiteral("Настройки чата"));
    dialog->setContent(panel);
    dialog->setPrimaryButtonText(QStringLiteral("Сохранить"));
    dialog->setSecondaryButtonText(QStringLiteral("Отмена"));
    ContentDialogResult result = ContentDialogResult::None;
    try {
        result = co_await dialog->ShowAsync();
    } catch (const ContentDialogGone&) {
        co_return;
    }
    // The page may be destroyed during the wait; its members may be touched only after this check.
    if (!self)
        co_return;
    m_dialogTurn = DialogTurn::None;
    // The fields are still read below: deleteLater waits for the event loop, and no co_await
    // follows before the last read.
    dialog->deleteLater();
    if (result != ContentDialogResult::Primary)
        co_return;
    // What equals the global setting stays the global one's, so a later change there applies.
    const QString typed = temperature->text();
    // With a global 0.7, typing 0.7 clears the chat's own value and 0.9 sets it. Text that does
    // not parse leaves the former value, while the other two settings are still saved.
    if (const std::optional<double> t = ModelSettings::parseTemperature(typed))
        own.temperature = *t == global.temperature ? std::nullopt : std::optional<double>(*t);
    else
        AddError(QStringLiteral("Температура «%1» не сохранена: нужно число от 0 до 2.").arg(typed));
    const QString prompt = system->toPlainText().trimmed();
    // A prompt cleared by the user differs from a non-blank global one, so the empty text becomes
    // the chat's own instead of bringing the global prompt back.
    own.systemPrompt = prompt == global.systemPrompt ? std::nullopt : std::optional<QString>(prompt);
    own.historyLimit = history->value() > 0 ? std::optional<int>(history->value()) : std::nullopt;
    if (own == ChatSettings::of(*chat))
        co_return;
    ChatSettings::store(*chat, own);
    SaveChatsAsync();
}
