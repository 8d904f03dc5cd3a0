// Starts the real window on throw-away folders, with a few chats on file and a loopback
// service that answers, types a question, waits for the answer and writes the window as a PNG.
// Usage: quillet_screenshot [--theme dark|light|system] [out.png]; the theme is kept in the
// throw-away settings, as the settings dialog keeps it.
#include "MemoryKeyStore.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "app/App.h"
#include "app/MainPage.h"
#include "app/QtTranslations.h"
#include "app/Theme.h"
#include "chatview/CodeHighlighter.h"
#include "chatview/ConversationPanel.h"
#include "platform/Json.h"
#include "platform/Network.h"
#include "platform/ThemeColors.h"
#include "settings/LocalSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <optional>

namespace {

// Plain UTF-8 bytes, turned into a QString where they are typed.
const char* const kQuestion = "Как посчитать строки во всех .txt в папке?";
// Bold text, a fenced block, a list and a table, so the picture shows these kinds of formatting.
// The fence is what gives the highlighter work later.
const char* const kAnswer = "Проще всего — **циклом в bash**:\n\n"
                            "```bash\n"
                            "for f in *.txt; do\n"
                            "    wc -l \"$f\"\n"
                            "done\n"
                            "```\n\n"
                            "Что здесь происходит:\n"
                            "- `*.txt` — все текстовые файлы папки;\n"
                            "- `wc -l` считает строки одного файла.\n\n"
                            "| команда | что выводит |\n"
                            "|---|---|\n"
                            "| `wc -l *.txt` | строки каждого файла и итог |\n"
                            "| `cat *.txt` | всё содержимое подряд |";

// The chats the window finds on file: the first one is shown, with an earlier exchange.
QByteArray seededChats() {
    // main counts on these numbers: four chats, and two messages in the first.
    const Json chats = Json::array({
        {{"title", "Выходные в Казани"},
         {"messages",
          Json::array({{{"role", "user"}, {"content", "Что посмотреть в Казани за два дня?"}},
                       {{"role", "assistant"},
                        {"content", "День первый: Кремль и мечеть Кул-Шариф, потом пешком по улице "
                                    "Баумана. День второй: Старо-Татарская слобода, набережная "
                                    "Казанки и вечером — Дворец земледельцев с подсветкой."}}})}},
        {{"title", "Рецепт борща"}, {"messages", Json::array()}},
        {{"title", "Письмо арендодателю"}, {"messages", Json::array()}},
        {{"title", "Чат 4"}, {"messages", Json::array()}},
    });
    return json::dump(chats);
}

// The shape of a chat completion reply: the text stands in choices[0].message.content.
TestReply answer(const char* content) {
    const Json body = {
        {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
    return TestReply::json(200, json::dump(body));
}

// Returns the exit code, so main can report and leave in one statement.
int fail(const char* what) {
    std::fprintf(stderr, "screenshot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so this has to come before it. A
    // platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    QtTranslations::install(qapp);
    Theme::apply(qapp);
    QString out = QStringLiteral("docs/main-window.png");
    std::optional<ThemeChoice> theme;
    // --theme takes the next argument as its value, hence the ++i. Of several output names the
    // last one counts.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--theme") && i + 1 < argc) {
            theme = themeChoice::parse(QString::fromLocal8Bit(argv[++i]));
            if (!theme)
                return fail("--theme takes dark, light or system");
        } else {
            out = arg;
        }
    }

    QTemporaryDir tmp;
    TestServer service(true);
    service.reply(answer(kAnswer));
    // ctx gets a bare pointer to this. Being declared before app, it is destroyed after it, as are
    // the service and the temporary folder.
    Network network;
    network.addTrustedCertificates({testCertificate()});
    auto keys = std::make_shared<MemoryKeyStore>();
    // Held in memory, so the run does not need a key in the user's own store.
    keys->entries[{QStringLiteral("OpenAI"), QStringLiteral("default")}] = QStringLiteral("sk-screenshot");

    PageContext ctx;
    ctx.dataDir = tmp.filePath(QStringLiteral("data"));
    QDir().mkpath(ctx.dataDir);
    ctx.settingsFile = tmp.filePath(QStringLiteral("config/Quillet.ini"));
    ctx.deployment.openAiHost = service.hostPort();
    ctx.keyStore = keys;
    ctx.network = &network;
    // Saved before App is built, so the window starts in the theme. Without the option nothing is
    // written.
    if (theme)
        LocalSettings(ctx.settingsFile).save(themeChoice::SettingKey, themeChoice::text(*theme));
    QFile chats(QDir(ctx.dataDir).filePath(QStringLiteral("chats.json")));
    if (!chats.open(QIODevice::WriteOnly) || chats.write(seededChats()) < 0)
        return fail("cannot write the chat file");
    // QFile buffers its writes; closing puts the whole file on disk before App reads it.
    chats.close();

    App app(ctx);
    app.OnLaunched({false, QString()});
    Frame* window = app.rootFrame();
    // A missing window and a content of another type both end as a null page.
    auto* page = window ? qobject_cast<MainPage*>(window->Content()) : nullptr;
    if (!page)
        return fail("the window did not open");
    window->resize(1000, 700);
    if (!waitUntil([&] { return page->Current() && page->chatCount() == 4; }))
        return fail("the chats did not load");

    // Typed and sent like a user does: key by key, then Enter.
    typeText(page->InputBox, QString::fromUtf8(kQuestion));
    QTest::keyClick(page->InputBox, Qt::Key_Return);
    // Two messages on file, the question and its answer make four.
    if (!waitUntil([&] { return page->Current()->Messages.size() == 4; }))
        return fail("no answer arrived");
    // The highlighter is also idle before the view has asked it for anything, so this wait has to
    // come before the busy() check.
    QTest::qWait(300); // let the view lay out and scroll
    if (!waitUntil([] { return !CodeHighlighter::shared().busy(); }))
        return fail("the code was not coloured");
    // Lets events still queued after the colouring, such as repaints, run before the picture is
    // taken.
    QCoreApplication::processEvents();

    // grab() draws the widget itself and not the screen, so it works on the offscreen platform
    // too.
    const QImage image = window->grab().toImage();
    // Makes the picture's folder if it is not there; save() would fail without it. The image
    // format follows from the file name's ending.
    QDir().mkpath(QFileInfo(out).absolutePath());
    if (image.isNull() || !image.save(out))
        return fail("cannot write the image");
    std::printf("%s\n", qPrintable(QDir::current().relativeFilePath(out)));
    return 0;
}
