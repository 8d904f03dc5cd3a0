/*
 * Turns the configured help address into one a browser can open: a qrc page is copied to the data
 * folder, other addresses pass through unchanged.
 */
#include "settings/HelpPage.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

static void initResources() {
    // The resources sit in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(quillet);
}

QUrl HelpPage::resolve(const QString& helpUrl, const QString& dataDir) {
    const QUrl url(helpUrl.trimmed(), QUrl::StrictMode);
    if (url.scheme() != QLatin1String("qrc"))
        return url;

    initResources();
    // "qrc:/a/b.html" has the path "/a/b.html", which QFile reads as ":/a/b.html".
    QFile source(QLatin1Char(':') + url.path());
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QByteArray page = source.readAll();

    const QString target = QDir(dataDir).filePath(QStringLiteral("help/") + QFileInfo(url.path()).fileName());
    QFile existing(target);
    // Comparing the bytes means a changed bundled page replaces the old copy.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == page)
        return QUrl::fromLocalFile(target);
    existing.close();

    if (!PrivateFiles::makePath(QFileInfo(target).absolutePath()))
        return {};
    // QSaveFile replaces the target only on commit, so a failed write leaves the former copy
    // whole.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size() || !out.commit())
        return {};
    return QUrl::fromLocalFile(target);
}
