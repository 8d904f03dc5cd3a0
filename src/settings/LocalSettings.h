#pragma once

#include <QString>
#include <memory>
#include <optional>

class QSettings;

// The user's local settings: the INI file at the standard config location. Values are read as
// the text they hold; every write goes through to the file at once and reports a failure.
class LocalSettings {
public:
    explicit LocalSettings(QString file);
    ~LocalSettings();

    // The value as text; nothing when absent or when it holds no text.
    std::optional<QString> load(const QString& key);
    // Whether the file holds the key at all, text or not.
    bool contains(const QString& key);
    // Writes the value (nothing writes the empty text); throws UserError when the file could
    // not be written, and the value in memory stays what the file holds.
    void save(const QString& key, const std::optional<QString>& value);

    QString fileName() const { return m_file; }
    // Made on first use, so a page that never reads a setting opens no file.
    QSettings& settings();

private:
    QString m_file;
    std::unique_ptr<QSettings> m_settings;
};
