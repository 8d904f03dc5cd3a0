#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/QtTranslations.h"
#include "platform/LowDelaySockets.h"
#include "platform/Worker.h"

int main(int argc, char** argv) {
    // As the program does, so requests the tests measure go out as the user's would.
    installLowDelaySockets();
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
    return result;
}
