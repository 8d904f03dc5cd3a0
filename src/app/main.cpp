#include "app/App.h"
#include "app/QtTranslations.h"
#include "app/SingleInstance.h"
#include "app/Theme.h"
#include "platform/Deployment.h"
#include "platform/KeychainStore.h"
#include "platform/LowDelaySockets.h"
#include "platform/Network.h"
#include "platform/PrivateFiles.h"
#include "platform/Worker.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <cstdio>

namespace {

// --help and --version answer on the terminal without opening a window or reaching the
// running one, and before the display is looked for: they work without one.
bool answeredOnTerminal(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("Quillet %s\n", QUILLET_VERSION);
        return true;
    }
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::printf("Использование: quillet [--help] [--version]\n"
                    "Открывает окно Quillet; второй запуск выводит на передний план уже открытое.\n"
                    "Справка: «Настройки» → «Как настроить подключение (краткая инструкция)».\n");
        return true;
    }
    return false;
}

void printFailure(const std::exception& e) {
    std::fputs(e.what(), stderr);
    std::fputc('\n', stderr);
}

} // namespace

int main(int argc, char** argv) {
    if (answeredOnTerminal(argc, argv))
        return 0;
    installLowDelaySockets();
    QApplication qapp(argc, argv);
    // No organisation: the files live in $XDG_DATA_HOME/Quillet and $XDG_CONFIG_HOME/Quillet.
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillet"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillet"));
    QtTranslations::install(qapp);
    Theme::apply(qapp);

    const QString arguments = QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));

    PageContext ctx;
    ctx.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The user's chats and settings: folders of the user's alone (0700) when they are made.
    PrivateFiles::makePath(ctx.dataDir);
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    PrivateFiles::makePath(configDir);
    ctx.settingsFile = QDir(configDir).filePath(QStringLiteral("Quillet.ini"));

    SingleInstance instance(ctx.dataDir);
    if (!instance.acquire()) {
        if (instance.handOver(arguments))
            return 0;
        std::fputs("Quillet уже запущен, но не отвечает.\n", stderr);
        return 1;
    }

    {
        QSettings settings(ctx.settingsFile, QSettings::IniFormat);
        ctx.deployment = Deployment::load(settings);
    }
    Network network;
    ctx.network = &network;
    ctx.keyStore = std::make_shared<KeychainStore>();

    App app(ctx);
    app.HandleTerminationSignals();
    QObject::connect(&instance, &SingleInstance::launched, &app, [&app](const QString& args) {
        try {
            app.OnLaunched({false, args});
        } catch (const std::exception& e) {
            printFailure(e);
            QCoreApplication::exit(1);
        }
    });
    try {
        app.OnLaunched({false, arguments});
    } catch (const std::exception& e) {
        printFailure(e);
        return 1;
    }
    const int code = qapp.exec();
    // A save that is still writing (one given up on by a close) gets a moment to finish.
    Worker::waitUntilIdle(5000);
    return code;
}
