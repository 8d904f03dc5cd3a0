#include "settings/LocalSettings.h"

#include "platform/PrivateFiles.h"
#include "platform/UserError.h"
#include "settings/SettingText.h"

#include <QSettings>

LocalSettings::LocalSettings(QString file) : m_file(std::move(file)) {}

LocalSettings::~LocalSettings() = default;

QSettings& LocalSettings::settings() {
    if (!m_settings)
        m_settings = std::make_unique<QSettings>(m_file, QSettings::IniFormat);
    return *m_settings;
}

std::optional<QString> LocalSettings::load(const QString& key) {
    return SettingText::of(settings().value(key));
}

bool LocalSettings::contains(const QString& key) {
    return settings().contains(key);
}

void LocalSettings::save(const QString& key, const std::optional<QString>& value) {
    // A settings object of its own: QSettings keeps the first error it met for good, so the
    // long-lived one could not tell this write's outcome. Objects on one file share their
    // values within the process, so the long-lived one sees the new value.
    QSettings s(m_file, QSettings::IniFormat);
    const QVariant before = s.value(key);
    s.setValue(key, value.value_or(QStringLiteral("")));
    // The file may hold the deployment's search key: it is made 0600 before QSettings writes it,
    // which then keeps the mode of the file it replaces.
    PrivateFiles::ensureFile(m_file);
    // Written through at once, so the value survives a crash or a restart. sync() never
    // throws: only the status tells a file that could not be written.
    s.sync();
    if (s.status() == QSettings::NoError)
        return;
    // Everything goes on with what the file holds.
    if (before.isValid())
        s.setValue(key, before);
    else
        s.remove(key);
    throw UserError(QStringLiteral("Не удалось записать файл настроек «%1».").arg(s.fileName()));
}
