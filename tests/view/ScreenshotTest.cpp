// Renders a conversation with every kind of element offscreen, checks its colours where they
// are plain, and writes it as a PNG for a person to look at: to $QUILLET_SCREENSHOT_DIR, or
// to the test's working folder.
#include "ViewFixture.h"
#include "app/Theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <iostream>

// Fills one page with a question, an answer, a notice, an error, a results card and a longer
// question, then grabs the page as an image and compares single pixels with fixed colours. An
// element is known by its index in the panel, noted right after it was added, and pixelAt turns
// that index into a point of the image. This needs the whole conversation in sight, so the test
// stops unless the scrollable height is 0. Colours and positions are checked with EXPECT, which
// lets the test go on, so the picture is still saved when one of them is wrong.
class ScreenshotTest : public ViewFixture {
protected:
    void SetUp() override {
        // Comes before the fixture's SetUp, which makes the page, so that the page is built with
        // this look already in place.
        Theme::apply(*qApp); // the look the application starts with
        ViewFixture::SetUp();
    }

    // The colour at a point of an element's box, offset from its left edge, in the page image.
    QRgb pixelAt(const QImage& img, int index, int dx) {
        // The box is in viewport coordinates and the image shows the whole page, hence mapTo. The
        // middle of the height keeps the point away from the box's corners. A widget's unit must
        // equal one image pixel here, that is, a device pixel ratio of 1.
        const QRect box = view().viewportRect(index);
        const QPoint p = view().viewport()->mapTo(page.get(), QPoint(box.left() + dx, box.center().y()));
        return img.pixel(p);
    }
};

TEST_F(ScreenshotTest, EveryKindOfElementRendersWithItsColours) {
    page->resize(1100, 1150);
    // The new size reaches the viewport through the layout, so the test waits for it instead of
    // reading the height at once.
    ASSERT_TRUE(waitUntil([&] { return view().viewport()->height() > 900; }));
    page->AddMessage(QStringLiteral("Вы"), QStringLiteral("Привет! Какая погода будет завтра в Москве?"));
    // The bubble is the last element just after the call. Its label line stands before it, at user
    // - 1.
    const int user = panel().count() - 1;
    page->AddMessage(
        QStringLiteral("Quillet"),
        QStringLiteral("Завтра в Москве ожидается переменная облачность, температура от +3 до +7 °C. "
                       "Возможен небольшой дождь во второй половине дня, ветер западный, 3–5 м/с.\n\n"
                       "Если нужно, могу подсказать, что надеть 🙂 "
                       "— или найти прогноз на неделю.\n"
                       "Очень_длинное_слово_без_пробелов_которое_должно_переноситься_внутри_себя_"
                       "потому_что_ширина_пузыря_не_больше_семисот_единиц_и_никак_не_шире"));
    const int assistant = panel().count() - 1;
    page->AddMessage(QStringLiteral("Система"), QStringLiteral("Ключ API сохранён."));
    const int system = panel().count() - 1;
    page->AddError(QStringLiteral("Ошибка выполнения запроса.\nСервер ответил: 401 Unauthorized"));
    const int error = panel().count() - 1;
    page->AddSearchResults(
        QStringLiteral("• Погода в Москве на завтра\nПеременная облачность, без осадков, +5 °C. "
                       "Подробный прогноз по часам и карта осадков.\nhttps://example.org/moscow\n\n"
                       "• Прогноз на 10 дней\nТемпература ночью до −1 °C, днём до +8 °C.\n"
                       "https://example.net/10days\n\n"
                       "• Метеосводка\nВетер западный, 3–5 м/с, давление 745 мм рт. ст.\n"
                       "https://example.com/meteo"));
    const int card = panel().count() - 1;
    page->AddMessage(
        QStringLiteral("Вы"),
        QStringLiteral("Спасибо! А можно подробнее про ветер и давление? Интересует, будет ли "
                       "порывистый ветер вечером, когда я поеду на велосипеде через мост, и стоит "
                       "ли брать тёплую куртку."));
    const int longUser = panel().count() - 1;
    ASSERT_TRUE(settled());
    // Everything fits: the top of the conversation is in view too.
    ASSERT_EQ(view().scrollableHeight(), 0);
    const int hint = panel().indexOf(page->searchHintBubble);
    ASSERT_GE(hint, 0);

    const QImage img = page->grab().toImage();
    ASSERT_FALSE(img.isNull());
    struct Plain {
        const char* name;
        int index;
        int dx;
        QRgb colour;
    };
    // An offset of 4 falls inside the fill and 0 on the outline: the error reads A03C3C at its
    // left edge and 401010 four pixels further in. The view's background is taken 8 pixels to the
    // left of the label line.
    const Plain plain[] = {
        {"user bubble", user, 4, 0xFF303030},
        {"assistant bubble", assistant, 4, 0xFF212121},
        {"system bubble", system, 4, 0xFF373737},
        {"hint", hint, 4, 0xFF282828},
        {"error bubble", error, 4, 0xFF401010},
        {"error outline", error, 0, 0xFFA03C3C},
        {"card", card, 4, 0xFF373737},
        {"card outline", card, 0, 0xFF6E6E6E},
        {"view background", user - 1, -8, 0xFF1E1E1E},
    };
    for (const Plain& p : plain) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(QColor::fromRgba(pixelAt(img, p.index, p.dx)).name(QColor::HexArgb),
                  QColor::fromRgba(p.colour).name(QColor::HexArgb));
    }
    // The user's bubbles hug the right edge, the others the left.
    EXPECT_GT(view().viewportRect(user).left(), view().viewport()->width() / 2);
    EXPECT_EQ(view().viewportRect(longUser).right(), view().viewportRect(user).right());
    EXPECT_EQ(view().viewportRect(assistant).left(), ConversationView::SidePadding);

    // A variable that is set but empty counts as not set.
    const QString dir = qEnvironmentVariableIsEmpty("QUILLET_SCREENSHOT_DIR")
                            ? QDir::currentPath()
                            : qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
    // QImage::save does not create folders, so a missing one is made first.
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("conversation-view.png"));
    ASSERT_TRUE(img.save(path));
    std::cout << "screenshot: " << path.toStdString() << std::endl;
}
