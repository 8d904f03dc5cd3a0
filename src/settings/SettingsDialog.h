#pragma once

#include "platform/ContentDialog.h"
#include "platform/ThemeColors.h"
#include "settings/Connections.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class ConnectionsEditor;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// What the key prompt and the settings dialog need from the page they stand over.
class SettingsHost {
public:
    // The key as the keyring holds it; nothing when there is none or it cannot be read.
    virtual QCoro::Task<std::optional<QString>> readKey() = 0;
    // Stores the key as given (blank removes it); throws when the keyring refuses.
    virtual QCoro::Task<> storeKey(QString key) = 0;
    virtual std::optional<QString> proxyUrl() = 0;
    // Throws when the settings file cannot be written.
    virtual void storeProxyUrl(const QString& url) = 0;
    // Any other local setting by its key, as text; storing throws when the file cannot be written.
    virtual std::optional<QString> setting(const QString& key) = 0;
    virtual void storeSetting(const QString& key, const QString& value) = 0;
    // A line of the system in the conversation, and an error line.
    virtual void tell(const QString& text) = 0;
    virtual void reportError(const QString& text) = 0;
    // Shows the window in the theme at once (the choice is stored with the other settings).
    virtual void showTheme(ThemeChoice choice) = 0;
    // A connection's own key in the keyring (nothing when none or unreadable), and storing it
    // (blank removes it; throws when the keyring refuses).
    virtual QCoro::Task<std::optional<QString>> readConnectionKey(QString id) = 0;
    virtual QCoro::Task<> storeConnectionKey(QString id, QString key) = 0;

protected:
    ~SettingsHost() = default;
};

// The steps the key prompt and the settings dialog share. Each runs over its parent widget
// and stops at its next step once the parent is gone; nobody awaits them, so a refused or
// unreachable keyring is reported by the dialog itself.
class KeyDialog {
public:
    // Called with the dialog's window right before it shows.
    std::function<void(QWidget* dialog)> beforeShow;

protected:
    KeyDialog(QWidget* parent, SettingsHost& host, QString keyPrefix);

    bool parentGone() const { return !m_parent; }
    // The box the key is typed in.
    QLineEdit* keyBox(const QString& text, const QString& placeholder) const;
    // Shows content in a dialog with a "Сохранить" button and the secondary one; nothing when
    // the parent went while it was open. The dialog is deleted later, so the content can
    // still be read right after.
    QCoro::Task<std::optional<ContentDialogResult>> ask(QString title, QWidget* content, QString secondary);
    void reportKeyFailure(const std::exception& e);

    QPointer<QWidget> m_parent;
    SettingsHost& m_host;
    const QString m_keyPrefix;
};

// The first-run prompt: asks for the key when the keyring holds none.
class KeyPrompt : public KeyDialog {
public:
    KeyPrompt(QWidget* parent, SettingsHost& host, QString keyPrefix);
    QCoro::Task<> run();

private:
    QCoro::Task<> apply(ContentDialogResult result, QString text);
};

// The settings dialog: the proxy address and the key, shown as stored and stored as edited.
class SettingsDialog : public KeyDialog {
public:
    SettingsDialog(QWidget* parent, SettingsHost& host, QString keyPrefix, QString helpUrl, QString dataDir);
    QCoro::Task<> run();

private:
    struct Fields {
        QWidget* panel = nullptr;
        QLineEdit* proxy = nullptr;
        QLineEdit* key = nullptr;
        // The collapsed "Дополнительно" section below them.
        QLineEdit* model = nullptr;
        QLineEdit* temperature = nullptr;
        QPlainTextEdit* systemPrompt = nullptr;
        QCheckBox* stream = nullptr;
        QComboBox* theme = nullptr;
        ConnectionsEditor* connections = nullptr;
    };
    QWidget* advanced(Fields& f) const;
    // The panel with the stored values.
    Fields load(const std::optional<QString>& storedKey);
    QWidget* helpLink(QWidget* panel) const;
    // A key that does not look like one is stored as it is, with a warning.
    void validate(const QString& key);
    // The section's values as typed.
    struct Advanced {
        QString model, temperature, systemPrompt;
        bool stream = false;
        ThemeChoice theme = ThemeChoice::Dark;
    };
    static Advanced advancedOf(const Fields& f);
    QCoro::Task<> apply(QString proxy, QString key, Advanced advanced);
    // The model's settings; a temperature that is no number from 0 to 2 keeps the stored one.
    void applyAdvanced(const Advanced& a);

    // The connections as stored, with their keys, read before the dialog opens.
    QCoro::Task<> readConnections();
    // Stores the edited connections; one whose address is unusable is refused with a line why.
    QCoro::Task<> applyConnections(std::vector<Connection> edited, QMap<QString, QString> keys);

    const QString m_helpUrl;
    const QString m_dataDir;
    std::vector<Connection> m_storedConnections;
    QMap<QString, QString> m_storedKeys;
};
