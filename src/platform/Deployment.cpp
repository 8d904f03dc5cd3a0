/*
 * Fills a Deployment in three layers, each overriding the one before: the struct's defaults, the
 * settings group, then the environment.
 */
#include "platform/Deployment.h"

#include <QSettings>

namespace {
void read(QSettings& s, QString& field, const char* key, const char* env) {
    field = s.value(QLatin1String(key), field).toString();
    const QByteArray fromEnv = qgetenv(env);
    // A variable set to nothing is empty but not null, so it still overrides and blanks the field.
    if (!fromEnv.isNull())
        field = QString::fromUtf8(fromEnv);
}
} // namespace

Deployment Deployment::load(QSettings& settings) {
    Deployment d;
    settings.beginGroup(QStringLiteral("Deployment"));
    read(settings, d.openAiHost, "OpenAIHost", "QUILLET_OPENAI_HOST");
    read(settings, d.searchHost, "SearchHost", "QUILLET_SEARCH_HOST");
    read(settings, d.googleApiKey, "GoogleApiKey", "QUILLET_GOOGLE_API_KEY");
    read(settings, d.googleCx, "GoogleCx", "QUILLET_GOOGLE_CX");
    read(settings, d.searchProvider, "SearchProvider", "QUILLET_SEARCH_PROVIDER");
    read(settings, d.searxngUrl, "SearxngUrl", "QUILLET_SEARXNG_URL");
    read(settings, d.helpUrl, "HelpUrl", "QUILLET_HELP_URL");
    // Leaves the caller's settings object at the group it came in with.
    settings.endGroup();
    return d;
}
