#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTest>
#include <QTranslator>

void installTestTranslations(QCoreApplication& app) {
    auto* tr = new QTranslator(&app);
    if (tr->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(tr);
}

static QByteArray readData(const char* name) {
    QFile f(QStringLiteral(QUILLET_TEST_DATA "/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QSslCertificate testCertificate() { return QSslCertificate(readData("test-cert.pem"), QSsl::Pem); }
QSslKey testPrivateKey() { return QSslKey(readData("test-key.pem"), QSsl::Rsa, QSsl::Pem); }

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}
