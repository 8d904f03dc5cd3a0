// The first-run key prompt with the server's mouse and keyboard: the key is masked as it is
// typed, a click on the eye shows it, Tab reaches the eye and Space masks it again, and the key
// stored is the one typed.
#include "../settings/DialogFixture.h"
#include "RealInput.h"

#include <QToolButton>

namespace {

class KeyToggleTest : public DialogFixture {};

TEST_F(KeyToggleTest, TheKeyIsMaskedAsTypedAndTheEyeShowsItOnAClickAndHidesItOnSpace) {
    setStoredKey(std::nullopt);
    makePage();
    ContentDialog* dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    auto* box = qobject_cast<QLineEdit*>(dialog->content());
    ASSERT_TRUE(box);
    auto* eye = box->findChild<QToolButton*>(QStringLiteral("showKeyBtn"));
    ASSERT_TRUE(eye);
    ASSERT_TRUE(RealInput::showAndActivate(dialog));
    ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));

    for (const char* k : {"s", "k", "minus", "r", "e", "a", "l"})
        RealInput::key(k);
    ASSERT_TRUE(RealInput::sync());
    EXPECT_EQ(box->text(), QStringLiteral("sk-real"));
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    EXPECT_NE(box->displayText(), box->text());

    RealInput::click(eye, eye->rect().center());
    ASSERT_TRUE(RealInput::sync());
    EXPECT_EQ(box->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(box->displayText(), QStringLiteral("sk-real"));

    box->setFocus();
    ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));
    RealInput::key("Tab");
    ASSERT_TRUE(RealInput::sync());
    EXPECT_TRUE(eye->hasFocus());
    RealInput::key("space");
    ASSERT_TRUE(RealInput::sync());
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);

    RealInput::click(dialog->primaryButton(), dialog->primaryButton()->rect().center());
    ASSERT_TRUE(RealInput::sync());
    EXPECT_TRUE(waitForNoDialog());
    EXPECT_TRUE(waitUntil([&] { return storedKey() == QStringLiteral("sk-real"); }));
}

} // namespace
