// What a screen reader reads of the page's fields: the clear buttons of the two search fields
// and the input box's hint, through the interfaces AT-SPI is fed from.
#include "PageFixture.h"
#include "view/FindBar.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

namespace {

class FieldNamesTest : public PageFixture {};

// The accessible children of a widget that are buttons and shown.
std::vector<QAccessibleInterface*> shownButtons(QWidget* w) {
    std::vector<QAccessibleInterface*> out;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        QAccessibleInterface* c = iface->child(i);
        if (c && (c->role() == QAccessible::Button || c->role() == QAccessible::PushButton) &&
            !c->state().invisible)
            out.push_back(c);
    }
    return out;
}

} // namespace

// With text in it, each search field shows one clear button, named, that a screen reader can
// press to clear the field.
TEST_F(FieldNamesTest, TheClearButtonsOfBothSearchFieldsAreNamedAndPressable) {
    makePage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QTest::keyClick(page->InputBox, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return page->findBar->isVisible(); }));
    for (QLineEdit* field : {page->ChatSearchBox, page->findBar->field()}) {
        SCOPED_TRACE(field->objectName().toStdString());
        typeText(field, QStringLiteral("слово"));
        std::vector<QAccessibleInterface*> buttons;
        ASSERT_TRUE(waitUntil([&] { return (buttons = shownButtons(field)).size() == 1; }));
        EXPECT_EQ(buttons[0]->text(QAccessible::Name), QStringLiteral("Очистить"));
        QAccessibleActionInterface* action = buttons[0]->actionInterface();
        ASSERT_TRUE(action);
        action->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(field->text().isEmpty());
    }
}

// The input box's placeholder is its accessible description, in both modes.
TEST_F(FieldNamesTest, TheInputBoxDescribesItselfWithItsPlaceholder) {
    makePage();
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(page->InputBox);
    ASSERT_TRUE(box);
    for (bool search : {false, true, false}) {
        SCOPED_TRACE(search);
        page->ModeBtn->setChecked(search);
        EXPECT_EQ(box->text(QAccessible::Description), search ? QStringLiteral("Поисковый запрос в Google…")
                                                              : QStringLiteral("Введите сообщение…"));
        EXPECT_EQ(box->text(QAccessible::Description), page->InputBox->placeholderText());
    }
}
