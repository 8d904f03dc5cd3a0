#pragma once

#include "settings/Connections.h"

#include <QMap>
#include <QString>
#include <QWidget>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The «Подключения» part of the settings: the connections, one at a time in its fields, with
// a line saying why an address cannot be used while it is typed.
class ConnectionsEditor : public QWidget {
public:
    ConnectionsEditor(std::vector<Connection> list, QMap<QString, QString> keys, QWidget* keyBox,
                      QWidget* parent = nullptr);

    // As edited, «Основное» first.
    std::vector<Connection> connections();
    // The keys as edited, by connection id (blank: none).
    QMap<QString, QString> keys();

private:
    void keepFields();
    void showFields();
    void fillChoices();
    void showProblem();

    std::vector<Connection> m_list;
    QMap<QString, QString> m_keys;
    int m_shown = 0;
    QComboBox* m_choice = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_key = nullptr;
    QComboBox* m_fallback = nullptr;
    QCheckBox* m_usage = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_problem = nullptr;
};
