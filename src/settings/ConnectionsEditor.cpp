/*
 * Edits a copy of the connection list through a single set of fields, which shows the entry at
 * m_shown. Before another entry is shown or the caller takes the result, keepFields copies the
 * fields back into m_list and m_keys; then fillChoices rebuilds the selector and showFields loads
 * the entry. Removal alone skips the copying back. Nothing is stored here: the caller fetches the
 * edited list and keys. m_list is never empty and starts with «Основное», so index 0 can be shown
 * at any time.
 */
#include "settings/ConnectionsEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

ConnectionsEditor::ConnectionsEditor(std::vector<Connection> list, QMap<QString, QString> keys,
                                     QWidget* keyBox, QWidget* parent)
    : QWidget(parent), m_list(std::move(list)), m_keys(std::move(keys)) {
    setObjectName(QStringLiteral("connectionsEditor"));
    // The removal handler protects index 0 only, so «Основное» has to stand there from the start.
    if (m_list.empty() || !m_list.front().isDefault())
        m_list.insert(m_list.begin(), Connections::defaultConnection());
    m_choice = new QComboBox;
    m_choice->setObjectName(QStringLiteral("connectionsBox"));
    m_choice->setAccessibleName(QStringLiteral("Подключения"));
    auto* add = new QPushButton(QStringLiteral("Добавить"));
    add->setObjectName(QStringLiteral("addConnectionBtn"));
    // In a dialog push buttons are auto-default, and Enter in a text field could press one of
    // them.
    add->setAutoDefault(false);
    m_remove = new QPushButton(QStringLiteral("Удалить"));
    m_remove->setObjectName(QStringLiteral("removeConnectionBtn"));
    m_remove->setAutoDefault(false);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("connectionNameBox"));
    m_name->setAccessibleName(QStringLiteral("Название подключения"));
    m_url = new QLineEdit;
    m_url->setObjectName(QStringLiteral("connectionUrlBox"));
    m_url->setAccessibleName(QStringLiteral("Адрес подключения"));
    // The caller must pass a QLineEdit, since the cast gives null for any other widget. Adding it
    // to the layout below makes it a child of this editor.
    m_key = qobject_cast<QLineEdit*>(keyBox);
    m_key->setObjectName(QStringLiteral("connectionKeyBox"));
    m_key->setAccessibleName(QStringLiteral("API-ключ подключения"));
    m_fallback = new QComboBox;
    m_fallback->setObjectName(QStringLiteral("connectionFallbackBox"));
    m_fallback->setAccessibleName(QStringLiteral("Запасное подключение"));
    m_usage = new QCheckBox(QStringLiteral("Просить число токенов в потоковом ответе"));
    m_usage->setObjectName(QStringLiteral("connectionUsageBox"));
    m_problem = new QLabel;
    m_problem->setObjectName(QStringLiteral("connectionProblem"));
    m_problem->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_choice, 1);
    buttons->addWidget(add);
    buttons->addWidget(m_remove);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Подключения:"));
    title->setBuddy(m_choice);
    stack->addWidget(title);
    stack->addLayout(buttons);
    for (auto [label, field] :
         {std::pair{QStringLiteral("Название:"), static_cast<QWidget*>(m_name)},
          std::pair{QStringLiteral("Адрес (http или https):"), static_cast<QWidget*>(m_url)},
          std::pair{QStringLiteral("API-ключ (необязательно):"), static_cast<QWidget*>(m_key)},
          std::pair{QStringLiteral("Запасное подключение:"), static_cast<QWidget*>(m_fallback)}}) {
        auto* l = new QLabel(label);
        l->setBuddy(field);
        stack->addWidget(l);
        stack->addWidget(field);
    }
    stack->addWidget(m_usage);
    stack->addWidget(m_problem);

    // The first filling comes before the signals are connected, so it runs none of the handlers.
    fillChoices();
    showFields();
    connect(m_choice, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= int(m_list.size()) || index == m_shown)
            return;
        // Must run before m_shown moves: keepFields writes to the entry at m_shown, and the old
        // texts would otherwise overwrite the newly chosen connection. The selector is rebuilt
        // afterwards because the name just kept may have changed.
        keepFields();
        m_shown = index;
        fillChoices();
        showFields();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        keepFields();
        Connection c;
        c.id = Connections::newId(m_list);
        // The size is taken before the entry is added, so with «Основное» alone the first new one
        // is «Подключение 1». Names may repeat after a removal; the id is what tells connections
        // apart.
        c.name = QStringLiteral("Подключение %1").arg(m_list.size());
        m_list.push_back(c);
        m_shown = int(m_list.size()) - 1;
        fillChoices();
        showFields();
        m_url->setFocus(Qt::OtherFocusReason);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_shown <= 0)
            return;
        const QString id = m_list[size_t(m_shown)].id;
        // The fields are not kept first, as they belong to the entry being erased. Its key and the
        // fallbacks naming it must go too: newId may give the same id to the next connection,
        // which would inherit them.
        m_list.erase(m_list.begin() + m_shown);
        m_keys.remove(id);
        for (Connection& c : m_list)
            if (c.fallback == id)
                c.fallback.clear();
        m_shown = 0;
        fillChoices();
        showFields();
    });
    connect(m_url, &QLineEdit::textChanged, this, &ConnectionsEditor::showProblem);
}

// For «Основное» the name, address and key fields are only a disabled display, so just its
// fallback and usage flag are taken back.
void ConnectionsEditor::keepFields() {
    Connection& c = m_list[size_t(m_shown)];
    if (!c.isDefault()) {
        c.name = m_name->text().trimmed();
        c.baseUrl = m_url->text().trimmed();
        m_keys[c.id] = m_key->text().trimmed();
    }
    // The item's data is the connection id; «нет» carries the empty text, which means no fallback.
    c.fallback = m_fallback->currentData().toString();
    c.includeUsage = m_usage->isChecked();
}

void ConnectionsEditor::fillChoices() {
    // Adding the first item to an emptied box selects index 0. With m_shown at 2 the change
    // handler would then keep the fields and switch to «Основное» in the middle of the rebuild.
    const QSignalBlocker block(m_choice);
    m_choice->clear();
    for (const Connection& c : m_list)
        m_choice->addItem(c.name.isEmpty() ? c.baseUrl : c.name, c.id);
    m_choice->setCurrentIndex(m_shown);
}

// m_shown must already point to the entry to show: setting the address text can call showProblem,
// which reads it.
void ConnectionsEditor::showFields() {
    const Connection& c = m_list[size_t(m_shown)];
    // «Основное» is the proxy and the key above; only its fallback and usage are its own here.
    const bool own = !c.isDefault();
    m_name->setText(c.name);
    m_url->setText(c.baseUrl);
    m_url->setPlaceholderText(own ? QStringLiteral("http://127.0.0.1:8080")
                                  : QStringLiteral("прокси и ключ выше"));
    m_key->setText(own ? m_keys.value(c.id) : QString());
    for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_url),
                       static_cast<QWidget*>(m_key), static_cast<QWidget*>(m_remove)})
        w->setEnabled(own);
    m_fallback->clear();
    m_fallback->addItem(QStringLiteral("нет"), QString());
    for (const Connection& other : m_list)
        if (other.id != c.id)
            m_fallback->addItem(other.name.isEmpty() ? other.baseUrl : other.name, other.id);
    // An id that is not among the items gives -1, which becomes 0, the «нет» item.
    m_fallback->setCurrentIndex(std::max(0, m_fallback->findData(c.fallback)));
    m_usage->setChecked(c.includeUsage);
    // Called directly as well, because setText sends no signal when the text stays the same, as
    // when going from «Основное» to a new connection with an equally blank address.
    showProblem();
}

// «Основное» is exempt, since its blank address would be reported as missing.
void ConnectionsEditor::showProblem() {
    const bool own = !m_list[size_t(m_shown)].isDefault();
    const std::optional<QString> problem = own ? Connections::addressProblem(m_url->text()) : std::nullopt;
    m_problem->setText(problem ? QStringLiteral("Адрес не подходит: %1.").arg(*problem) : QString());
    m_problem->setVisible(bool(problem));
}

// Not const: the fields on show are kept first, so the latest typing is included. Addresses are
// returned as typed, even those showProblem complains about.
std::vector<Connection> ConnectionsEditor::connections() {
    keepFields();
    return m_list;
}

QMap<QString, QString> ConnectionsEditor::keys() {
    keepFields();
    return m_keys;
}
