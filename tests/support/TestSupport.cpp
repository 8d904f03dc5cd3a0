#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTest>

static QByteArray readData(const char* name) {
    QFile f(QStringLiteral(QUILLET_TEST_DATA "/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QSslCertificate testCertificate() {
    return QSslCertificate(readData("test-cert.pem"), QSsl::Pem);
}
QSslKey testPrivateKey() {
    return QSslKey(readData("test-key.pem"), QSsl::Rsa, QSsl::Pem);
}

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

void typeText(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        const int key = c == u' ' ? Qt::Key_Space : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
}
