// The conversation as painted and as a screen reader reads it, held against images and a text
// kept in tests/data/golden: fixed conversations (plain, Markdown, a long text, a selection and
// find marks) in both themes at three widths, and the accessibility tree of each. Any change of
// a pixel or of what is read fails; a change meant to be seen is recorded anew with
// QUILLET_GOLDEN_UPDATE=1 and looked at before it is committed. On a mismatch the image that
// was painted is written beside the test's working folder for a person to compare.
#include "ViewFixture.h"
#include "app/Theme.h"
#include "chatview/CodeHighlighter.h"
#include "view/FindBar.h"
#include "view/ThemeSwitch.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// Both compare helpers append a slash and a file name to this. The data path is joined in as a
// string literal, so the macro has to expand to a quoted string.
const QString GoldenDir = QStringLiteral(QUILLET_TEST_DATA "/golden");

// Qt gives 0 for a variable that is unset or not a number, so only the value 1 records and
// everything else compares.
bool updating() {
    return qEnvironmentVariableIntValue("QUILLET_GOLDEN_UPDATE") == 1;
}

// The code block names its language and sits between list items and a quote, so one answer covers
// nesting, inline styles, a right-aligned table column and a link.
QString markdownAnswer() {
    return QStringLiteral("## Сортировка\n\n"
                          "Коротко о **главном** и `коде`:\n\n"
                          "1. Возьмите список.\n"
                          "2. Отсортируйте его:\n\n"
                          "```cpp\n"
                          "std::sort(v.begin(), v.end());\n"
                          "```\n\n"
                          "> Цитата: порядок важен.\n\n"
                          "| Способ | Время |\n"
                          "| --- | ---: |\n"
                          "| sort | O(n log n) |\n"
                          "| qsort | O(n log n) |\n\n"
                          "- пункт *курсивом*\n"
                          "- [ссылка](https://example.org)\n");
}

// The length is tested before each append, so the text ends on a whole sentence at 12000
// characters or slightly more. A line break follows every fifth sentence (i = 4, 9, 14), which
// leaves long lines to wrap. The result is the same on every run, as the recorded images need.
QString longText() {
    QString s;
    for (int i = 0; s.size() < 12000; ++i)
        s += QStringLiteral("Строка %1 длинного ответа без разметки, текст идёт дальше. ").arg(i) +
             (i % 5 == 4 ? QStringLiteral("\n") : QString());
    return s;
}

// Works on its own copy. A visible mark in place of each line feed keeps an interface on one line
// of the dump.
QString oneLine(QString s) {
    return s.replace(u'\n', QStringLiteral("⏎"));
}

// What a screen reader is told of a subtree, one line an interface, indented by depth.
void dumpAccessible(QAccessibleInterface* iface, int depth, QString& out) {
    // A null or invalid child adds no line and is not descended into.
    if (!iface || !iface->isValid())
        return;
    const QAccessible::State st = iface->state();
    // Only these states reach the recorded text, in this order; a change in another one, such as
    // offscreen, goes unnoticed by the dump.
    const std::pair<bool, const char*> flags[] = {{st.focusable, "focusable"},   {st.focused, "focused"},
                                                  {st.selectable, "selectable"}, {st.invisible, "invisible"},
                                                  {st.disabled, "disabled"},     {st.readOnly, "readOnly"},
                                                  {st.multiLine, "multiLine"}};
    QStringList states;
    for (const auto& [on, name] : flags)
        if (on)
            states << QString::fromLatin1(name);
    // Qt gives this rectangle in screen coordinates, so where the window stands is part of the
    // recorded text.
    const QRect r = iface->rect();
    out += QString(depth * 2, u' ') +
           QStringLiteral("role=%1 name=«%2» description=«%3» states=[%4] rect=%5,%6 %7x%8")
               .arg(int(iface->role()))
               .arg(oneLine(iface->text(QAccessible::Name)), oneLine(iface->text(QAccessible::Description)),
                    states.join(u','))
               .arg(r.x())
               .arg(r.y())
               .arg(r.width())
               .arg(r.height());
    // Written only for interfaces that offer text, so an empty text («») can be told from none at
    // all.
    if (QAccessibleTextInterface* text = iface->textInterface())
        out += QStringLiteral(" text=«%1»").arg(oneLine(text->text(0, text->characterCount())));
    if (QAccessibleActionInterface* actions = iface->actionInterface())
        out += QStringLiteral(" actions=[%1]").arg(actions->actionNames().join(u','));
    out += u'\n';
    // The parent's line is finished before its children are visited, so the order of children is
    // itself held against the record.
    for (int i = 0; i < iface->childCount(); ++i)
        dumpAccessible(iface->child(i), depth + 1, out);
}

// Each test fills the page with one scene and then calls check() with the name its recorded files
// start with.
class GoldenTest : public ViewFixture {
protected:
    void SetUp() override {
        Theme::apply(*qApp);
        ViewFixture::SetUp();
        QAccessible::setActive(true);
        // Focus depends on the window being active, and the dump records the focused state, so the
        // tests start only once activation has arrived.
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    // check() finishes in the light theme; this puts the dark one back, also when an assertion
    // ended the test early.
    void TearDown() override { page->themeSwitch->choose(ThemeChoice::Dark); }

    // Paints the scene in each theme at each width and holds the images and the accessibility
    // dumps against the recorded ones.
    void check(const char* scene) {
        struct Look {
            const char* name;
            ThemeChoice choice;
        };
        const Look looks[] = {{"dark", ThemeChoice::Dark}, {"light", ThemeChoice::Light}};
        // Two themes at three widths make six images a scene, from plain-dark-560.png to
        // plain-light-1400.png. A new width or name needs its own recorded file.
        const int widths[] = {560, 900, 1400};
        QString dump;
        for (const Look& look : looks) {
            page->themeSwitch->choose(look.choice);
            for (int width : widths) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                                 .arg(QString::fromLatin1(scene), QString::fromLatin1(look.name))
                                 .arg(width)
                                 .toStdString());
                page->resize(width, 700);
                ASSERT_TRUE(waitUntil([&] { return page->width() == width; }));
                // The end of the conversation is what gets painted, so the move comes before the
                // wait for the view to settle.
                view().changeView(view().scrollableHeight());
                ASSERT_TRUE(settled());
                // Code colours are worked out apart from the layout; a grab taken while the
                // highlighter is busy could differ from run to run.
                ASSERT_TRUE(waitUntil([] { return !CodeHighlighter::shared().busy(); }));
                QCoreApplication::processEvents();
                const QImage img = view().viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
                const QString name = QStringLiteral("%1-%2-%3.png")
                                         .arg(QString::fromLatin1(scene), QString::fromLatin1(look.name))
                                         .arg(width);
                // A fatal assertion inside returns from compareImage only, so the remaining widths
                // and themes are still compared.
                compareImage(img, name);
                // The dump holds no colours, so one theme is enough; its three widths go into a
                // single text.
                if (look.choice == ThemeChoice::Dark) {
                    dump += QStringLiteral("# width %1\n").arg(width);
                    dumpAccessible(QAccessible::queryAccessibleInterface(&view()), 0, dump);
                }
            }
        }
        compareText(dump, QStringLiteral("%1-accessible.txt").arg(QString::fromLatin1(scene)));
    }

    void compareImage(const QImage& img, const QString& name) {
        const QString path = GoldenDir + u'/' + name;
        if (updating()) {
            // compareText does not create the folder when recording, so it relies on an image
            // having been saved first, as check() does.
            QDir().mkpath(GoldenDir);
            ASSERT_TRUE(img.save(path));
            return;
        }
        // A missing or unreadable file loads as a null image, which stays null through the
        // conversion. Both sides share one format because images of different formats do not
        // compare equal.
        const QImage want = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(want.isNull()) << "no recorded image " << path.toStdString();
        if (img != want) {
            img.save(QDir::current().filePath(QStringLiteral("painted-") + name));
            ADD_FAILURE() << name.toStdString() << " differs from the recorded image; painted-"
                          << name.toStdString() << " is in " << QDir::currentPath().toStdString();
        }
    }

    void compareText(const QString& text, const QString& name) {
        const QString path = GoldenDir + u'/' + name;
        QFile f(path);
        // Opened without Qt's text mode both ways, so line ends are written and read back as they
        // are on each platform.
        if (updating()) {
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text.toUtf8());
            return;
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(QString::fromUtf8(f.readAll()), text);
    }
};

// Covers the different senders, a line break, an emoji, an error and a word with no spaces that
// has to break inside itself.
TEST_F(GoldenTest, PlainConversation) {
    page->AddMessage(QStringLiteral("Вы"), QStringLiteral("Привет! Что нового?\nВторая строка вопроса."));
    page->AddMessage(
        QStringLiteral("Quillet"),
        QStringLiteral(
            "Всё по-прежнему: пишу ответы 🙂, проверяю текст."));
    page->AddMessage(QStringLiteral("Система"), QStringLiteral("Ключ API сохранён."));
    page->AddError(QStringLiteral("Ошибка выполнения запроса.\nСервер ответил: 401 Unauthorized"));
    page->AddMessage(QStringLiteral("Вы"),
                     QStringLiteral("Очень_длинное_слово_без_пробелов_которое_должно_переноситься_"
                                    "внутри_себя_потому_что_ширина_пузыря_ограничена"));
    check("plain");
}

TEST_F(GoldenTest, MarkdownAnswer) {
    page->AddMessage(QStringLiteral("Вы"), QStringLiteral("Как отсортировать вектор?"));
    page->AddMessage(QStringLiteral("Quillet"), markdownAnswer());
    check("markdown");
}

TEST_F(GoldenTest, LongText) {
    page->AddMessage(QStringLiteral("Вы"), QStringLiteral("Длинный ответ, пожалуйста."));
    page->AddMessage(QStringLiteral("Quillet"), longText());
    check("long");
}

TEST_F(GoldenTest, SelectionAndFindMarks) {
    page->AddMessage(QStringLiteral("Вы"), QStringLiteral("Найди слово «погода» в ответе."));
    page->AddMessage(QStringLiteral("Quillet"),
                     QStringLiteral("Погода завтра: ясно. Погода послезавтра: дождь. "
                                    "Такая погода бывает весной."));
    page->InputBox->setFocus();
    QTest::keyClick(page->InputBox, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(page->findBar->isVisible());
    page->findBar->field()->setText(QStringLiteral("погода"));
    // The count label fills in once the search has run; going on earlier could paint the answer
    // without its marks.
    ASSERT_TRUE(waitUntil([&] { return !page->findBar->countLabel()->text().isEmpty(); }));
    const int answer = panel().count() - 1;
    // The answer was added last, hence count() - 1. In the text passed above, offset 7 is where
    // «завтра» begins, just past the first «Погода», so the selection starts outside that match.
    view().setSelectionIn(answer, 7, 20);
    check("marks");
}

} // namespace
