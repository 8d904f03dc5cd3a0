/*
 * Runs two dialogs over a parent widget as coroutines: a prompt for an API key and the settings
 * dialog. The settings run reads the key and the connections, builds the panel from them, waits
 * for the user, then stores the proxy, the advanced values, the main key and last the connections.
 * The parent can vanish during a wait, which is what the parentGone() tests are for. Members are
 * used after resuming, so a dialog object has to outlive its run().
 */
#include "settings/SettingsDialog.h"

#include "platform/UserError.h"
#include "settings/ConnectionsEditor.h"
#include "settings/HelpPage.h"
#include "settings/ModelSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

// The widget owns its effect, and setting a new one deletes the earlier one, so repeated calls do
// not stack.
void setOpacity(QWidget* w, double opacity) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(opacity);
    w->setGraphicsEffect(effect);
}

void setPixelFontSize(QWidget* w, int px) {
    QFont f = w->font();
    f.setPixelSize(px);
    w->setFont(f);
}

QLabel* labelFor(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

QLineEdit* proxyBox(const QString& text) {
    auto* box = new QLineEdit(text);
    box->setObjectName(QStringLiteral("srvBox"));
    box->setPlaceholderText(QStringLiteral("http://0.0.0.0:5550"));
    box->setMinimumWidth(300);
    box->setAccessibleName(QStringLiteral("Адрес прокси"));
    return box;
}

QLabel* connectionNote() {
    auto* note =
        new QLabel(QStringLiteral("Если ключ пустой — запросы пойдут через прокси (если указан). Если ключ "
                                  "заполнен и прокси пуст — будет прямой доступ к OpenAI."));
    note->setWordWrap(true);
    setPixelFontSize(note, 12);
    setOpacity(note, 0.7);
    return note;
}

// An eye, struck through while the key is shown (a click hides it again).
QIcon eyeIcon(const QColor& color, bool struck) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.5));
    // The two arcs share their end points. Their control points at y = 2 and y = 30 pull the
    // curves only halfway, so the eye spans y = 9 to 23 around the pupil at 16.
    QPainterPath eye;
    eye.moveTo(3, 16);
    eye.quadTo(16, 2, 29, 16);
    eye.quadTo(16, 30, 3, 16);
    p.drawPath(eye);
    p.setBrush(color);
    p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
    if (struck)
        p.drawLine(QPointF(6, 27), QPointF(26, 5));
    return QIcon(pm);
}

// The toggle inside a key box that shows the key while it is on. It is a button of its own
// (not the box's icon action), so Tab reaches it and its focus shows.
class ShowKeyToggle : public QObject {
public:
    // The button and this object are children of the box and are deleted with it. The last two
    // calls set the starting state by hand, as no signal has come yet; without follow(false) the
    // key would start out readable.
    explicit ShowKeyToggle(QLineEdit* box) : QObject(box), m_box(box), m_button(new QToolButton(box)) {
        m_button->setObjectName(QStringLiteral("showKeyBtn"));
        m_button->setCheckable(true);
        m_button->setAutoRaise(true);
        m_button->setFocusPolicy(Qt::TabFocus);
        m_button->setCursor(Qt::ArrowCursor);
        m_button->setAccessibleName(QStringLiteral("Показать ключ"));
        connect(m_button, &QToolButton::toggled, this, &ShowKeyToggle::follow);
        box->installEventFilter(this);
        follow(false);
        place();
    }

protected:
    // The eye's colour is painted into its pixmap, so a palette change needs a new icon. Passing
    // the current checked state keeps a theme change from hiding or revealing the key.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            place();
        else if (event->type() == QEvent::PaletteChange)
            follow(m_button->isChecked());
        return QObject::eventFilter(watched, event);
    }

private:
    void follow(bool shown) {
        m_box->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        m_button->setIcon(eyeIcon(m_box->palette().color(QPalette::Text), shown));
        m_button->setToolTip(shown ? QStringLiteral("Скрыть ключ") : QStringLiteral("Показать ключ"));
    }
    // For a box 30 high the side is 26, the icon 18, and the button starts 28 from the right edge,
    // 2 from the top. The text margin of 28 keeps the key from running under it. The minimum of 16
    // keeps the icon size positive.
    void place() {
        const int side = std::max(16, m_box->height() - 4);
        m_button->setIconSize(QSize(side - 8, side - 8));
        m_button->setGeometry(m_box->width() - side - 2, (m_box->height() - side) / 2, side, side);
        m_box->setTextMargins(0, 0, side + 2, 0);
    }

    QLineEdit* const m_box;
    QToolButton* const m_button;
};

} // namespace

// The host is held by reference and must outlive this object. The parent is a QPointer, which
// turns null when the widget is deleted; parentGone() relies on that.
KeyDialog::KeyDialog(QWidget* parent, SettingsHost& host, QString keyPrefix)
    : m_parent(parent), m_host(host), m_keyPrefix(std::move(keyPrefix)) {}

QLineEdit* KeyDialog::keyBox(const QString& text, const QString& placeholder) const {
    auto* box = new QLineEdit(text);
    box->setPlaceholderText(placeholder);
    box->setMinimumWidth(300);
    box->setAccessibleName(QStringLiteral("API-ключ OpenAI"));
    // The key is a secret: masked as it is typed, shown only on request.
    new ShowKeyToggle(box);
    return box;
}

// The texts are taken by value because the coroutine keeps such parameters across the wait, while
// references could dangle. After an empty result callers must not touch the content.
QCoro::Task<std::optional<ContentDialogResult>> KeyDialog::ask(QString title, QWidget* content,
                                                               QString secondary) {
    auto* dialog = new ContentDialog(m_parent);
    dialog->setTitle(title);
    dialog->setContent(content);
    dialog->setPrimaryButtonText(QStringLiteral("Сохранить"));
    dialog->setSecondaryButtonText(secondary);
    if (beforeShow)
        beforeShow(dialog);
    const ContentDialogResult result = co_await dialog->ShowAsync();
    // The dialog was created on the parent, so its pointer is not to be used once that is gone;
    // this test has to precede deleteLater().
    if (parentGone())
        co_return std::nullopt;
    dialog->deleteLater();
    co_return result;
}

void KeyDialog::reportKeyFailure(const std::exception& e) {
    if (!parentGone())
        m_host.reportError(QStringLiteral("Не удалось сохранить API-ключ: ") + errorMessage(e));
}

KeyPrompt::KeyPrompt(QWidget* parent, SettingsHost& host, QString keyPrefix)
    : KeyDialog(parent, host, std::move(keyPrefix)) {}

QCoro::Task<> KeyPrompt::run() {
    try {
        const std::optional<QString> existing = co_await m_host.readKey();
        // A stored key of nothing but spaces counts as none, so the prompt still appears.
        if (parentGone() || (existing && !existing->trimmed().isEmpty()))
            co_return;
        QLineEdit* box =
            keyBox(QString(), QStringLiteral("Вставьте API-ключ ") + m_keyPrefix + QStringLiteral("..."));
        const std::optional<ContentDialogResult> result =
            co_await ask(QStringLiteral("API-ключ OpenAI"), box, QStringLiteral("Пропустить"));
        // The box is read only after a real result, and before control returns to the event loop,
        // where the dialog is deleted.
        if (result)
            co_await apply(*result, box->text());
    } catch (const std::exception& e) {
        // The application goes on without a key.
        reportKeyFailure(e);
    }
}

// Saving a blank box stores nothing and says nothing. A result other than the two buttons also
// passes without effect. Storing can wait, so the parent is tested again before the confirmation.
QCoro::Task<> KeyPrompt::apply(ContentDialogResult result, QString text) {
    if (result == ContentDialogResult::Primary) {
        if (text.trimmed().isEmpty())
            co_return;
        co_await m_host.storeKey(text.trimmed());
        if (!parentGone())
            m_host.tell(QStringLiteral("Ключ сохранён."));
    } else if (result == ContentDialogResult::Secondary) {
        m_host.tell(QStringLiteral("Продолжаем без ключа — используйте ПК-прокси."));
    }
}

SettingsDialog::SettingsDialog(QWidget* parent, SettingsHost& host, QString keyPrefix, QString helpUrl,
                               QString dataDir)
    : KeyDialog(parent, host, std::move(keyPrefix)), m_helpUrl(std::move(helpUrl)),
      m_dataDir(std::move(dataDir)) {}

// Reading comes before building: load() uses what readConnections() leaves in the members, so that
// wait must be over first.
QCoro::Task<> SettingsDialog::run() {
    try {
        const std::optional<QString> storedKey = co_await m_host.readKey();
        if (parentGone())
            co_return;
        co_await readConnections();
        if (parentGone())
            co_return;
        const Fields fields = load(storedKey);
        // Choosing a theme in the dialog only previews it without writing the setting; this value
        // is what a cancel returns to.
        const ThemeChoice storedTheme = themeChoice::fromSetting(m_host.setting(themeChoice::SettingKey));
        const std::optional<ContentDialogResult> result =
            co_await ask(QStringLiteral("Настройки"), fields.panel, QStringLiteral("Отмена"));
        // An empty result is unequal to Primary too, so a vanished parent also ends here, without
        // a theme call.
        if (result != ContentDialogResult::Primary) {
            // The theme tried while the dialog was open goes back to the stored one.
            if (!parentGone() && result)
                m_host.showTheme(storedTheme);
            co_return;
        }
        // Everything edited is copied out before the next wait, since the dialog is already due
        // for deletion. The arguments of apply() are evaluated before it starts, so they are read
        // in time as well.
        std::vector<Connection> connections = fields.connections->connections();
        QMap<QString, QString> keys = fields.connections->keys();
        co_await apply(fields.proxy->text().trimmed(), fields.key->text().trimmed(), advancedOf(fields));
        if (!parentGone())
            co_await applyConnections(std::move(connections), std::move(keys));
    } catch (const std::exception& e) {
        reportKeyFailure(e);
    }
}

// The returned pointers do not own anything: the layouts make the widgets descendants of the
// panel. advanced(f) must run before the return, because it sets the remaining members.
SettingsDialog::Fields SettingsDialog::load(const std::optional<QString>& storedKey) {
    Fields f;
    f.panel = new QWidget;
    f.proxy = proxyBox(m_host.proxyUrl().value_or(QString()));
    f.key = keyBox(storedKey.value_or(QString()), m_keyPrefix + QString(24, QLatin1Char('*')));
    f.key->setObjectName(QStringLiteral("keyBox"));

    auto* stack = new QVBoxLayout(f.panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The gaps stand for the children's margins (left, top, right, bottom).
    stack->addWidget(labelFor(QStringLiteral("Адрес прокси (ПК):"), f.proxy));
    stack->addSpacing(4);
    stack->addWidget(f.proxy);
    stack->addSpacing(12);
    stack->addWidget(
        labelFor(QStringLiteral("API-ключ OpenAI (") + m_keyPrefix + QStringLiteral("…):"), f.key));
    stack->addSpacing(4);
    stack->addWidget(f.key);
    stack->addSpacing(8);
    stack->addWidget(connectionNote());
    stack->addSpacing(8);
    stack->addWidget(helpLink(f.panel), 0, Qt::AlignLeft);
    stack->addSpacing(12);
    stack->addWidget(advanced(f));
    return f;
}

// Writes its widget pointers into f and returns the section for the caller to place. Values pass
// through ModelSettings::read(), so an unusable stored temperature shows as 0.7. The connections
// come from the members, so readConnections() must have finished.
QWidget* SettingsDialog::advanced(Fields& f) const {
    const ModelSettings stored =
        ModelSettings::read([this](const QString& key) { return m_host.setting(key); });
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("advanced"));
    auto* toggle = new QToolButton(section);
    toggle->setObjectName(QStringLiteral("advancedToggle"));
    toggle->setText(QStringLiteral("Дополнительно"));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setAutoRaise(true);

    auto* body = new QWidget(section);
    body->setObjectName(QStringLiteral("advancedBody"));
    f.model = new QLineEdit(stored.model);
    f.model->setObjectName(QStringLiteral("modelBox"));
    f.model->setAccessibleName(QStringLiteral("Модель"));
    f.temperature = new QLineEdit(ModelSettings::temperatureText(stored.temperature));
    f.temperature->setObjectName(QStringLiteral("temperatureBox"));
    f.temperature->setAccessibleName(QStringLiteral("Температура"));
    f.temperature->setPlaceholderText(QStringLiteral("0–2"));
    f.systemPrompt = new QPlainTextEdit(stored.systemPrompt);
    f.systemPrompt->setObjectName(QStringLiteral("systemPromptBox"));
    f.systemPrompt->setAccessibleName(QStringLiteral("Системная инструкция"));
    f.systemPrompt->setTabChangesFocus(true);
    f.systemPrompt->setFixedHeight(72);
    f.stream = new QCheckBox(QStringLiteral("Потоковый ответ"));
    f.stream->setObjectName(QStringLiteral("streamBox"));
    f.stream->setChecked(stored.stream);
    f.theme = new QComboBox;
    f.theme->setObjectName(QStringLiteral("themeBox"));
    f.theme->setAccessibleName(QStringLiteral("Тема"));
    // Each item carries its setting text as data, so selecting and saving depend on neither the
    // order nor the displayed names.
    for (const auto& [choice, name] : {std::pair{ThemeChoice::Dark, QStringLiteral("Тёмная")},
                                       std::pair{ThemeChoice::Light, QStringLiteral("Светлая")},
                                       std::pair{ThemeChoice::System, QStringLiteral("Как в системе")}})
        f.theme->addItem(name, themeChoice::text(choice));
    // Selected before the signal is connected: filling the box and setting its index emit it too,
    // and would preview a theme nobody chose.
    f.theme->setCurrentIndex(f.theme->findData(
        themeChoice::text(themeChoice::fromSetting(m_host.setting(themeChoice::SettingKey)))));
    // Shown at once while choosing; stored with «Сохранить», undone by «Отмена».
    QObject::connect(f.theme, &QComboBox::currentIndexChanged, f.theme, [this, box = f.theme] {
        m_host.showTheme(themeChoice::fromSetting(box->currentData().toString()));
    });

    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 4, 0, 0);
    fields->setSpacing(4);
    fields->addWidget(labelFor(QStringLiteral("Модель:"), f.model));
    fields->addWidget(f.model);
    fields->addWidget(labelFor(QStringLiteral("Температура (0–2):"), f.temperature));
    fields->addWidget(f.temperature);
    fields->addWidget(labelFor(QStringLiteral("Системная инструкция:"), f.systemPrompt));
    fields->addWidget(f.systemPrompt);
    fields->addWidget(f.stream);
    fields->addWidget(labelFor(QStringLiteral("Тема:"), f.theme));
    fields->addWidget(f.theme);
    auto* connectionKey = keyBox(QString(), QStringLiteral("необязательно"));
    f.connections = new ConnectionsEditor(m_storedConnections, m_storedKeys, connectionKey);
    fields->addSpacing(8);
    fields->addWidget(f.connections);
    // Matches the unchecked toggle; a hidden widget takes no room in the layout.
    body->setVisible(false);

    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(toggle, 0, Qt::AlignLeft);
    stack->addWidget(body);
    QObject::connect(toggle, &QToolButton::toggled, body, [toggle, body](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(open);
        if (QWidget* window = body->window())
            window->adjustSize();
    });
    return section;
}

// Copies the values into plain data that outlives the widgets. The braces fill Advanced by
// position, so swapping two texts would still compile. The temperature stays text so that a
// rejected entry can be quoted back.
SettingsDialog::Advanced SettingsDialog::advancedOf(const Fields& f) {
    return {f.model->text().trimmed(), f.temperature->text().trimmed(),
            f.systemPrompt->toPlainText().trimmed(), f.stream->isChecked(),
            themeChoice::fromSetting(f.theme->currentData().toString())};
}

// A throw ends the sequence: values already stored stay, later ones and the theme call are
// skipped. It is caught here, so apply() still goes on to the key.
void SettingsDialog::applyAdvanced(const Advanced& a) {
    const auto store = [this](const char* key, const QString& value) {
        m_host.storeSetting(QString::fromLatin1(key), value);
    };
    try {
        // An emptied box is stored as empty text, which ModelSettings::read() turns into the
        // default model.
        store(ModelSettings::ModelKey, a.model);
        const QString& typed = a.temperature;
        // The parsed number is stored, not the typed text: "0,70" is written as "0.7". For "3" or
        // an empty box the stored value stays untouched.
        if (const std::optional<double> t = ModelSettings::parseTemperature(typed)) {
            store(ModelSettings::TemperatureKey, ModelSettings::temperatureText(*t));
        } else {
            const ModelSettings kept =
                ModelSettings::read([this](const QString& key) { return m_host.setting(key); });
            // Both texts go into one arg() call, so a "%2" typed by the user is not taken for a
            // placeholder.
            m_host.reportError(
                QStringLiteral("Температура «%1» не сохранена: нужно число от 0 до 2. Осталось %2.")
                    .arg(typed, ModelSettings::temperatureText(kept.temperature)));
        }
        store(ModelSettings::SystemPromptKey, a.systemPrompt);
        store(ModelSettings::StreamKey, ModelSettings::streamText(a.stream));
        m_host.storeSetting(themeChoice::SettingKey, themeChoice::text(a.theme));
        m_host.showTheme(a.theme);
    } catch (const std::exception& e) {
        m_host.reportError(QStringLiteral("Не удалось сохранить настройки модели: ") + errorMessage(e));
    }
}

namespace {

// The colour is plain text inside the sheet, so a theme change needs a new sheet. An equal one is
// skipped, as setting it would make Qt restyle the button for nothing.
void restyleLink(QPushButton* link) {
    const QString sheet = QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                         "padding: 0; text-align: left; }"
                                         "QPushButton:focus { text-decoration: underline; }")
                              .arg(QColor::fromRgba(ThemeColors::current().action).name().toUpper());
    if (link->styleSheet() != sheet)
        link->setStyleSheet(sheet);
}

// Restyles the link when the palette of the panel it sits on changes (a styled button's own
// palette does not change).
class LinkRestyle : public QObject {
public:
    explicit LinkRestyle(QPushButton* link) : QObject(link), m_link(link) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange)
            restyleLink(m_link);
        return false;
    }

private:
    QPushButton* m_link;
};

} // namespace

QWidget* SettingsDialog::helpLink(QWidget* panel) const {
    auto* help = new QPushButton(QStringLiteral("Как настроить подключение (краткая инструкция)"));
    help->setObjectName(QStringLiteral("helpLink"));
    help->setFlat(true);
    help->setCursor(Qt::PointingHandCursor);
    // In a QDialog push buttons are auto-default, and Enter in a text box could then open the help
    // page.
    help->setAutoDefault(false);
    // The theme's action colour on a transparent background, like a link; it follows a change
    // of theme made while the dialog is open.
    restyleLink(help);
    panel->installEventFilter(new LinkRestyle(help));
    setPixelFontSize(help, 12);
    setOpacity(help, 0.85);
    // The handler holds copies of both strings, so it does not depend on this object; the
    // connection ends with the panel.
    QObject::connect(help, &QPushButton::clicked, panel, [helpUrl = m_helpUrl, dataDir = m_dataDir] {
        // Whether a program opens it, or the address is unusable, is not reported.
        const QUrl url = HelpPage::resolve(helpUrl, dataDir);
        if (url.isValid())
            QDesktopServices::openUrl(url);
    });
    return help;
}

// A blank key draws no warning because it means removal. The prefix is compared with case.
void SettingsDialog::validate(const QString& key) {
    if (!key.isEmpty() && !key.startsWith(m_keyPrefix))
        m_host.reportError(QStringLiteral("Похоже, что это не похоже на ключ OpenAI (ожидается префикс ") +
                           m_keyPrefix + QStringLiteral("). Сохранён как есть."));
}

// The order decides what a failure leaves behind. If the proxy cannot be stored, the advanced
// values and the key are not tried. A throw from storeKey() is not caught here: it reaches run(),
// which reports it and does not go on to the connections.
QCoro::Task<> SettingsDialog::apply(QString proxy, QString key, Advanced advanced) {
    try {
        m_host.storeProxyUrl(proxy);
    } catch (const std::exception& e) {
        m_host.reportError(QStringLiteral("Не удалось сохранить адрес прокси: ") + errorMessage(e));
        co_return;
    }
    applyAdvanced(advanced);
    validate(key);
    co_await m_host.storeKey(key);
    if (parentGone())
        co_return;
    m_host.tell(key.isEmpty() ? QStringLiteral("Прокси сохранён. API-ключ очищен.")
                              : QStringLiteral("Прокси и API-ключ сохранены."));
}

// Fills the members that advanced() shows and applyConnections() compares against. The loop walks
// m_storedConnections across waits, so nothing else may change that vector meanwhile. A key that
// cannot be read gets no entry.
QCoro::Task<> SettingsDialog::readConnections() {
    m_storedConnections = Connections::read([this](const QString& key) { return m_host.setting(key); });
    m_storedKeys.clear();
    for (const Connection& c : m_storedConnections) {
        if (c.isDefault())
            continue;
        const std::optional<QString> key = co_await m_host.readConnectionKey(c.id);
        if (parentGone())
            co_return;
        if (key)
            m_storedKeys.insert(c.id, *key);
    }
}

// Builds the list to keep, writes it, then brings the keys into line. Say A and B are stored with
// keys, and the user removes B and gives A an unusable address: the old A is kept with its key,
// while B is missing from kept and has its key cleared.
QCoro::Task<> SettingsDialog::applyConnections(std::vector<Connection> edited, QMap<QString, QString> keys) {
    std::vector<Connection> kept;
    for (Connection c : edited) {
        if (!c.isDefault()) {
            if (const std::optional<QString> problem = Connections::addressProblem(c.baseUrl)) {
                m_host.reportError(QStringLiteral("Подключение «%1» не сохранено: %2.")
                                       .arg(c.name.isEmpty() ? c.baseUrl : c.name, *problem));
                // What was stored under it stays as it was.
                if (const Connection* before = Connections::find(m_storedConnections, c.id))
                    kept.push_back(*before);
                // Without an entry the key loop skips this connection, so a key typed for a
                // refused one is not stored. A refused new connection has no earlier version and
                // is dropped whole.
                keys.remove(c.id);
                continue;
            }
            if (c.name.isEmpty())
                c.name = c.baseUrl;
        }
        kept.push_back(std::move(c));
    }
    try {
        // Unchanged connections write nothing: a user who never opens them keeps the file as it was.
        if (kept != m_storedConnections)
            Connections::write(
                kept, [this](const QString& key, const QString& value) { m_host.storeSetting(key, value); });
    } catch (const std::exception& e) {
        m_host.reportError(QStringLiteral("Не удалось сохранить подключения: ") + errorMessage(e));
        // The keys stay as they are when the list was not written; otherwise a connection still in
        // the file could lose its key.
        co_return;
    }
    try {
        for (const Connection& c : m_storedConnections)
            if (!c.isDefault() && !Connections::find(kept, c.id) && m_storedKeys.contains(c.id))
                co_await m_host.storeConnectionKey(c.id, QString());
        for (const Connection& c : kept) {
            if (c.isDefault() || !keys.contains(c.id))
                continue;
            // A missing stored key compares as empty. A blank box therefore writes nothing where
            // no key was stored and clears one that was; " abc " over a stored "abc" counts as
            // unchanged.
            const QString key = keys.value(c.id).trimmed();
            if (key != m_storedKeys.value(c.id))
                co_await m_host.storeConnectionKey(c.id, key);
            if (parentGone())
                co_return;
        }
    } catch (const std::exception& e) {
        // The first failure ends the key updates: those already stored stay, later ones are not
        // tried.
        if (!parentGone())
            m_host.reportError(QStringLiteral("Не удалось сохранить ключ подключения: ") + errorMessage(e));
    }
}
