/*
 * Builds the row above a conversation: its title, connection, model and buttons, and reports the
 * user's choices as signals without applying them itself. The owner pushes state in through
 * showChat, setModels and setStatus; the model name is read back from the edit field, so a name
 * outside the list is as good as a listed one. While the boxes are filled from code, signal
 * blockers and m_filling keep those changes from being reported as choices.
 */
#include "view/ChatHeader.h"

#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <functional>
#include <utility>

namespace {

// Tells when its list is about to open, so the models can be fetched first.
class ModelBox : public QComboBox {
public:
    std::function<void()> opening;
    void showPopup() override {
        // Runs before the base call, so a handler that fills the list at once has it ready when
        // the popup appears.
        if (opening)
            opening();
        QComboBox::showPopup();
    }
};

} // namespace

ChatHeader::ChatHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatHeader"));
    // It never widens the window: a narrow one lays the pane over the conversation as before.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("chatHeaderTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_connection = new QComboBox;
    m_connection->setObjectName(QStringLiteral("chatConnectionBox"));
    m_connection->setAccessibleName(QStringLiteral("Подключение"));
    m_connection->setToolTip(QStringLiteral("Подключение этого чата"));
    auto* box = new ModelBox;
    m_model = box;
    m_model->setObjectName(QStringLiteral("chatModelBox"));
    m_model->setAccessibleName(QStringLiteral("Модель"));
    m_model->setToolTip(QStringLiteral("Модель этого чата: из списка или любая своя"));
    m_model->setEditable(true);
    // A typed name is a choice but does not become a row: the list holds only what setModels put
    // there.
    m_model->setInsertPolicy(QComboBox::NoInsert);
    // With the adjust policy below, the width follows these 12 characters and not the longest
    // name, so a new list does not resize the row.
    m_model->setMinimumContentsLength(12);
    m_model->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A long list stays usable: what is typed filters it, anywhere in the name.
    auto* completer = new QCompleter(m_model->model(), m_model);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    m_model->setCompleter(completer);
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("refreshModelsBtn"));
    m_refresh->setText(QStringLiteral("⟳"));
    m_refresh->setToolTip(QStringLiteral("Обновить список моделей"));
    m_refresh->setAccessibleName(QStringLiteral("Обновить список моделей"));
    m_refresh->setAutoRaise(true);
    m_settings = new QToolButton;
    m_settings->setObjectName(QStringLiteral("chatSettingsBtn"));
    m_settings->setText(QStringLiteral("…"));
    m_settings->setToolTip(QStringLiteral("Настройки чата"));
    m_settings->setAccessibleName(QStringLiteral("Настройки чата"));
    m_settings->setAutoRaise(true);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("modelListStatus"));
    m_status->setTextFormat(Qt::PlainText);
    auto* dim = new QGraphicsOpacityEffect(m_status);
    dim->setOpacity(0.7);
    m_status->setGraphicsEffect(dim);
    m_status->hide();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_title, 1);
    row->addWidget(m_status);
    row->addWidget(m_connection);
    row->addWidget(m_model);
    row->addWidget(m_refresh);
    row->addWidget(m_settings);

    // The flag tells the two requests apart: false when the list opens, true from the refresh
    // button.
    box->opening = [this] { Q_EMIT modelsWanted(false); };
    connect(m_refresh, &QToolButton::clicked, this, [this] { Q_EMIT modelsWanted(true); });
    connect(m_settings, &QToolButton::clicked, this, &ChatHeader::settingsWanted);
    connect(m_connection, &QComboBox::activated, this,
            [this](int index) { Q_EMIT connectionChosen(m_connection->itemData(index).toString()); });
    // A pick from the list is reported here, a typed name by editingFinished on Return or loss of
    // focus. The same name can arrive more than once, so receivers must bear repeats.
    connect(m_model, &QComboBox::activated, this, [this] { Q_EMIT modelChosen(model()); });
    connect(m_model->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!m_filling)
            Q_EMIT modelChosen(model());
    });
}

void ChatHeader::showChat(const void* chat, const QString& title,
                          const std::vector<std::pair<QString, QString>>& connections,
                          const QString& connectionId, const QString& model) {
    m_filling = true;
    m_title->setText(title);
    {
        const QSignalBlocker block(m_connection);
        m_connection->clear();
        for (const auto& [id, name] : connections)
            m_connection->addItem(name, id);
        // An unknown id gives -1, which max turns into 0: the first connection is shown, yet
        // connectionChosen is not emitted. With no connections, nothing is selected.
        m_connection->setCurrentIndex(std::max(0, m_connection->findData(connectionId)));
    }
    // The exchange stands first so that m_chat is updated whether or not the field has focus. The
    // pointer is only compared, never followed. Showing the same chat again in the middle of
    // typing keeps the unfinished name and the list; another chat replaces both.
    const bool typing = chat == std::exchange(m_chat, chat) && m_model->lineEdit()->hasFocus();
    if (!typing) {
        const QSignalBlocker block(m_model);
        m_model->clear();
        m_model->setEditText(model);
    }
    setStatus(QString());
    m_filling = false;
}

// Replaces the list but keeps the name in the field, less its outer spaces, even if the new list
// lacks it. The name is saved first because clear() empties the field too.
void ChatHeader::setModels(const QStringList& models) {
    const QString typed = model();
    const QSignalBlocker block(m_model);
    m_filling = true;
    m_model->clear();
    m_model->addItems(models);
    // Adding rows to an empty box selects the first one; this undoes that, so no row counts as
    // chosen when the name is put back.
    m_model->setCurrentIndex(-1);
    m_model->setEditText(typed);
    m_filling = false;
}

void ChatHeader::setStatus(const QString& text) {
    m_status->setText(text);
    m_status->setToolTip(text);
    m_status->setVisible(!text.isEmpty());
}

QString ChatHeader::model() const {
    return m_model->currentText().trimmed();
}
