// The help page's table of keys against the keys the page actually has.
#include "PageFixture.h"
#include "settings/HelpPage.h"

#include <QFile>
#include <QRegularExpression>
#include <QShortcut>
#include <QTemporaryDir>

namespace {

class HelpKeysTest : public PageFixture {
protected:
    // The rows of the bundled page's key table, each as "where | keys | what" in its markup.
    static QStringList keyRows() {
        QTemporaryDir dir;
        QFile file(HelpPage::resolve(QStringLiteral("qrc:/help/index.html"), dir.path()).toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QString html = QString::fromUtf8(file.readAll());
        const qsizetype from = html.indexOf(QStringLiteral("<h2 id=\"keys\">"));
        const qsizetype to = html.indexOf(QStringLiteral("</table>"), from);
        QStringList rows;
        static const QRegularExpression row(QStringLiteral("<tr>(.*?)</tr>"),
                                            QRegularExpression::DotMatchesEverythingOption);
        for (auto m = row.globalMatch(html.mid(from, to - from)); m.hasNext();)
            rows << m.next().captured(1).simplified();
        return rows;
    }
    // A key sequence as the page writes it: <kbd>Ctrl</kbd>+<kbd>R</kbd>. Shift+Tab arrives as
    // Backtab; "+" needs Shift on most keyboards and is written without it.
    static QString written(const QKeySequence& keys) {
        QString text = keys.toString(QKeySequence::PortableText);
        QString key;
        if (text.endsWith(QLatin1String("++"))) {
            key = QStringLiteral("+");
            text.chop(2);
        } else {
            key = text.section(u'+', -1);
            text = text.section(u'+', 0, -2);
        }
        QStringList parts = text.isEmpty() ? QStringList() : text.split(u'+');
        if (key == QLatin1String("Backtab"))
            key = QStringLiteral("Tab");
        if (key == QLatin1String("+"))
            parts.removeAll(QStringLiteral("Shift"));
        parts << key;
        for (QString& p : parts)
            p = QStringLiteral("<kbd>") + p + QStringLiteral("</kbd>");
        return parts.join(u'+');
    }
};

} // namespace

// Every shortcut the page wires is in the table.
TEST_F(HelpKeysTest, EveryShortcutOfThePageIsListed) {
    makePage();
    const QStringList rows = keyRows();
    ASSERT_GT(rows.size(), 10);
    const QString table = rows.join(u'\n');
    const QList<QShortcut*> shortcuts = page->findChildren<QShortcut*>();
    ASSERT_FALSE(shortcuts.isEmpty());
    for (const QShortcut* s : shortcuts)
        for (const QKeySequence& keys : s->keys()) {
            SCOPED_TRACE(keys.toString().toStdString());
            EXPECT_TRUE(table.contains(written(keys))) << written(keys).toStdString();
        }
}

// The keys the boxes and the conversation handle themselves have their rows.
TEST_F(HelpKeysTest, TheKeysOfTheInputBoxAndTheConversationAreListed) {
    const QStringList rows = keyRows();
    const struct Row {
        const char* where;
        const char* keys;
        const char* what;
    } expected[] = {
        {"Поле ввода", "<kbd>Escape</kbd>", "остановить"},
        {"Везде", "<kbd>Ctrl</kbd>+<kbd>R</kbd>", "«Повторить»"},
        {"Переписка", "<kbd>↑</kbd>, <kbd>↓</kbd>", "сообщени"},
        {"Переписка", "<kbd>Enter</kbd>", "«Остановить»"},
        {"Переписка", "<kbd>Shift</kbd>+<kbd>F10</kbd>", "меню"},
        {"Переписка", "<kbd>Ctrl</kbd>+<kbd>A</kbd>", "выделить"},
        {"Переписка", "<kbd>Ctrl</kbd>+<kbd>C</kbd>", "копировать"},
    };
    for (const Row& r : expected) {
        SCOPED_TRACE(r.keys);
        const QString where = QStringLiteral("<td>") + QString::fromUtf8(r.where) + QStringLiteral("</td>");
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const QString& row) {
            return row.startsWith(where) && row.contains(QString::fromUtf8(r.keys)) &&
                   row.contains(QString::fromUtf8(r.what), Qt::CaseInsensitive);
        }));
    }
}
