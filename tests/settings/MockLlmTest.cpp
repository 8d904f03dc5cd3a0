/*
 * Talks to a mock server in a separate node process, going through the user interface from start
 * to end. SetUp finds a free port, starts the server there and waits until it reports that it is
 * running. The test then adds a connection in the settings dialog, selects it in the chat header,
 * picks a model from the fetched list and sends a message. The order matters, since the model list
 * and the answer are both expected from the selected connection.
 */
#include "DialogFixture.h"
#include "store/ChatSettings.h"
#include "view/ChatHeader.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

// A third-party OpenAI-compatible server, installed from npm by the test command
// (QUILLET_MOCK_LLM names its program), reached through a connection of its own.
class MockLlmTest : public DialogFixture {
protected:
    QProcess server;
    quint16 port = 0;

    void SetUp() override {
        DialogFixture::SetUp();
        const QString program = qEnvironmentVariable("QUILLET_MOCK_LLM");
        if (program.isEmpty())
            GTEST_SKIP()
                << "QUILLET_MOCK_LLM is not set: the test command installs @dwmkerr/mock-llm from npm";
        {
            // The probe lives in a block of its own: its destructor closes the socket, so node can
            // bind the same port afterwards.
            QTcpServer probe;
            // Port 0 lets the system choose a free port, which serverPort() then reports.
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("PORT"), QString::number(port));
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setWorkingDirectory(tmp.path());
        // The config path names a file in the temporary folder that this fixture does not create.
        server.start(QStringLiteral("node"),
                     {program, QStringLiteral("--config"), tmp.filePath(QStringLiteral("none.yaml"))});
        ASSERT_TRUE(server.waitForStarted(10000)) << server.errorString().toStdString();
        // Collected across reads, since the ready line may arrive in pieces, such as "server run"
        // and then "ning on".
        QByteArray said;
        ASSERT_TRUE(waitUntil(
            [&] {
                said += server.readAll();
                return said.contains("server running on");
            },
            30000))
            << said.toStdString();
    }
    // Also runs after a skip, when the process was never started. A server that ignores
    // terminate() for five seconds is killed, and the last wait lets it end before QProcess is
    // destroyed.
    void TearDown() override {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000))
                server.kill();
            server.waitForFinished(5000);
        }
    }
    // Finds a child by object name, as a QLineEdit unless told otherwise; the result is null if
    // there is none.
    template <class T = QLineEdit> static T* in(ContentDialog* d, const char* name) {
        return d->content()->findChild<T*>(QString::fromLatin1(name));
    }
};

TEST_F(MockLlmTest, AnswersAndTheModelListComeThroughAConnection) {
    makePage();
    page->SettingsBtn->click();
    ContentDialog* d = waitForDialog();
    ASSERT_TRUE(d);
    QTest::mouseClick(in<QToolButton>(d, "advancedToggle"), Qt::LeftButton);
    QTest::mouseClick(in<QPushButton>(d, "addConnectionBtn"), Qt::LeftButton);
    in(d, "connectionNameBox")->setText(QStringLiteral("mock-llm"));
    in(d, "connectionUrlBox")->setText(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());

    QComboBox* connection = page->chatHeader->connectionBox();
    // findText gives -1 when the name is missing. Asking for more than 0 also means the new
    // connection must come after the first entry.
    ASSERT_TRUE(waitUntil([&] { return connection->findText(QStringLiteral("mock-llm")) > 0; }));
    const int at = connection->findText(QStringLiteral("mock-llm"));
    connection->setCurrentIndex(at);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it.
    Q_EMIT connection->activated(at);

    QComboBox* model = page->chatHeader->modelBox();
    model->showPopup();
    ASSERT_TRUE(waitUntil([&] { return model->count() > 0; }, 20000))
        << page->chatHeader->statusLine()->text().toStdString();
    model->hidePopup();
    EXPECT_FALSE(page->chatHeader->statusLine()->isVisible());
    model->setCurrentIndex(0);
    Q_EMIT model->activated(0);
    const QString chosen = model->itemText(0);
    // The choice must reach the current chat's settings, not just the box.
    EXPECT_EQ(ChatSettings::of(*page->Current()).model, chosen);

    page->InputBox->setPlainText(QStringLiteral("Эхо, ответь"));
    // The question itself puts one such text in the panel, so a second one with the same beginning
    // is the answer.
    QTest::keyClick(page->InputBox, Qt::Key_Return);
    // Its default rule answers with the question itself.
    ASSERT_TRUE(
        waitUntil([&] { return panelTextsStartingWith(QStringLiteral("Эхо, ответь")).size() >= 2; }, 20000))
        << panelJoined().toStdString();
    // Nothing went to the fixture's own endpoint, so the traffic used the added connection.
    EXPECT_TRUE(direct.requests().empty());
}
