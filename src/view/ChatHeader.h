#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;

// The line above the conversation: the chat's title, the connection it asks through and its
// model. The model is chosen from the connection's list or typed freely; the list is asked for
// when the chooser opens, and a line beside it says why there is none.
class ChatHeader : public QWidget {
    Q_OBJECT
public:
    explicit ChatHeader(QWidget* parent = nullptr);

    // Everything about the shown chat (`chat` is its identity) at once; no signal is emitted for
    // it. A model being typed for the same chat stays as typed.
    void showChat(const void* chat, const QString& title,
                  const std::vector<std::pair<QString, QString>>& connections, const QString& connectionId,
                  const QString& model);
    // The connection's models (empty keeps free text only); the typed text stays.
    void setModels(const QStringList& models);
    // One dim line: why the list is missing or that it is being fetched; empty hides it.
    void setStatus(const QString& text);

    QComboBox* connectionBox() const { return m_connection; }
    QComboBox* modelBox() const { return m_model; }
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* settingsButton() const { return m_settings; }
    QLabel* statusLine() const { return m_status; }
    QString model() const;

Q_SIGNALS:
    void connectionChosen(const QString& id);
    void modelChosen(const QString& model);
    // The chooser opened (refresh false) or the refresh button was pressed.
    void modelsWanted(bool refresh);
    // The chat's own temperature, instruction and history length are to be edited.
    void settingsWanted();

private:
    QLabel* m_title = nullptr;
    QComboBox* m_connection = nullptr;
    QComboBox* m_model = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_settings = nullptr;
    QLabel* m_status = nullptr;
    bool m_filling = false;
    const void* m_chat = nullptr;
};
