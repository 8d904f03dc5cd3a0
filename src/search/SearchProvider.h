#pragma once

#include "platform/Deployment.h"

#include <QString>

// The search provider in use, as its name appears in the texts of search mode.
inline bool usesSearxng(const Deployment& d) {
    return d.searchProvider.trimmed().compare(QLatin1String("searxng"), Qt::CaseInsensitive) == 0;
}
inline QString searchProviderName(const Deployment& d) {
    return usesSearxng(d) ? QStringLiteral("SearXNG") : QStringLiteral("Google");
}
