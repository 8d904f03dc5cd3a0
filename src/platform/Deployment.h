#pragma once

#include <QString>

class QSettings;

// Values of the deployment, not of the user: read from the [Deployment] group of the settings
// file, each overridable by an environment variable (for packagers and tests).
struct Deployment {
    QString openAiHost = QStringLiteral("api.openai.com");     // QUILLET_OPENAI_HOST
    QString searchHost = QStringLiteral("www.googleapis.com"); // QUILLET_SEARCH_HOST
    QString googleApiKey;                                      // QUILLET_GOOGLE_API_KEY
    QString googleCx;                                          // QUILLET_GOOGLE_CX
    QString searchProvider = QStringLiteral("google");         // QUILLET_SEARCH_PROVIDER: google | searxng
    QString searxngUrl;                                        // QUILLET_SEARXNG_URL
    QString helpUrl = QStringLiteral("qrc:/help/index.html");  // QUILLET_HELP_URL

    static Deployment load(QSettings& settings);
};
