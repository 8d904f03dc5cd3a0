#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "RealInput.h"
#include "TestSupport.h"
#include "app/QtTranslations.h"
#include "platform/LowDelaySockets.h"
#include "platform/Worker.h"

int main(int argc, char** argv) {
    // As the program does, so requests the tests measure go out as the user's would.
    installLowDelaySockets();
    // The real-input tests run on an X server of their own.
    const bool realX = qEnvironmentVariableIntValue("QUILLET_TEST_REAL_X") == 1;
    if (realX && !RealInput::startServer())
        return 1;
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));
    QtTranslations::install(app);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Saves a test left running finish before the application and the statics go.
    Worker::waitUntilIdle(10000);
    if (realX)
        RealInput::stopServer();
    return result;
}
