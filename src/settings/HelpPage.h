#pragma once

#include <QString>
#include <QUrl>

// The connection help page. The bundled page lives in the application's resources, which no
// browser can read, so it is copied out to the data folder and opened from there.
class HelpPage {
public:
    // The address to hand to the system launcher for the configured help address; an
    // invalid QUrl when the page cannot be made available.
    static QUrl resolve(const QString& helpUrl, const QString& dataDir);
};
