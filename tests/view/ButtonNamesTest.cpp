// Every button a screen reader meets on the page has a name, read through the interfaces AT-SPI
// is fed from: the page's own, the search fields' clear buttons and the find bar's.
#include "PageFixture.h"
#include "view/FindBar.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace {

class ButtonNamesTest : public PageFixture {};

void collectNameless(QAccessibleInterface* iface, QStringList& out, int depth = 0) {
    if (!iface || depth > 30 || iface->state().invisible)
        return;
    switch (iface->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            out << (iface->object() ? iface->object()->objectName() + u'/' +
                                          QString::fromLatin1(iface->object()->metaObject()->className())
                                    : QStringLiteral("?"));
        break;
    default:
        break;
    }
    for (int i = 0; i < iface->childCount(); ++i)
        collectNameless(iface->child(i), out, depth + 1);
}

} // namespace

TEST_F(ButtonNamesTest, EveryShownButtonHasAName) {
    makePage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QTest::keyClick(page->InputBox, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return page->findBar->isVisible(); }));
    // Text in both search fields, so that their clear buttons show.
    typeText(page->ChatSearchBox, QStringLiteral("слово"));
    typeText(page->findBar->field(), QStringLiteral("слово"));
    QStringList nameless;
    ASSERT_TRUE(waitUntil(
        [&] {
            nameless.clear();
            collectNameless(QAccessible::queryAccessibleInterface(page->window()), nameless);
            return nameless.isEmpty();
        },
        2000))
        << nameless.join(u", ").toStdString();
}
