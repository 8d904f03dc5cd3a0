// Placeholder entry: the application object and start-up are built by their own issue.
#include "app/MainPage.h"
#include "platform/Network.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    PageContext ctx;
    ctx.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(ctx.dataDir);
    Network net;
    ctx.network = &net;
    MainPage page(ctx);
    page.show();
    return app.exec();
}
