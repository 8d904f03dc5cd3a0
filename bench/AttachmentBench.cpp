// A chat of 1,000 messages of which 200 questions carry an image (content parts with a data
// URL, as a question with an attachment is stored): SwitchChat until painted, and the worst
// scroll frame from end to start, the thumbnails decoding off the UI thread meanwhile.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "PaintWatch.h"
#include "chatview/ConversationView.h"
#include "conversation/Attachment.h"
#include "platform/Json.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <stdexcept>

namespace {

// Questions and answers both count towards this, so 1,000 messages are 500 question and answer
// pairs.
constexpr int Messages = 1000;
// Must stay at or below Messages / 2: writeChat divides by this and uses the quotient as a
// modulus, which a larger count would turn into zero.
constexpr int Images = 200;

// A photo-like picture of 1600 × 1200, made as an attachment is: scaled and re-encoded.
Attachment benchImage(int seed) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    // The fixed seed gives the same noise on every run, so the generated file does not vary
    // between runs being compared.
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + seed * 7) % 256, (y + seed * 3) % 256, int(random.bounded(64)));
    }
    return attachments::fromImage(image, QStringLiteral("photo.jpg"));
}

// Builds two chats in memory, dumps them to one file in dir and returns its path, with the size in
// *bytes for the report note. Throws when the file cannot be opened or takes fewer bytes than were
// dumped.
QString writeChat(const QString& dir, qint64* bytes) {
    std::vector<Attachment> pictures;
    // Encoded once up front and shared among the questions by index, so question 10 takes
    // pictures[10 % 8], that is pictures[2].
    for (int i = 0; i < 8; ++i)
        pictures.push_back(benchImage(i));
    Json messages = Json::array();
    for (int i = 0; i < Messages; i += 2) {
        const QString question = QStringLiteral("Вопрос %1: что на этой картинке и почему?").arg(i / 2);
        // The step is (1000 / 2) / 200 = 2, so even-numbered questions below 400 get an image: 0,
        // 2, … 398, exactly 200. Questions 400 to 499 have none, so the scroll from the end passes
        // about 200 plain messages first. The bound's factor 2 repeats the step, so a change to
        // either constant must keep the two in line.
        const bool withImage = (i / 2) % ((Messages / 2) / Images) == 0 && i / 2 < Images * 2;
        const Message q =
            withImage ? attachments::questionMessage(question, {pictures[size_t(i / 2) % pictures.size()]})
                      : MakeMsg(QStringLiteral("user"), question);
        messages.push_back(*q);
        messages.push_back(
            *MakeMsg(QStringLiteral("assistant"),
                     QStringLiteral("Ответ %1: на картинке цветные полосы и шум; строка за строкой "
                                    "они переходят друг в друга.")
                         .arg(i / 2)));
    }
    Json chats = Json::array();
    chats.push_back({{"title", "Картинки"}, {"messages", std::move(messages)}});
    // A tiny second chat, there only to be switched to, so that each timed switch back to chat 0
    // is a real change.
    chats.push_back({{"title", "Другой"},
                     {"messages", Json::array({*MakeMsg(QStringLiteral("user"), QStringLiteral("x"))})}});
    const QByteArray text = json::dump(chats);
    const QString path = dir + QStringLiteral("/images-1000.json");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        throw std::runtime_error("the chat file with images could not be written");
    *bytes = text.size();
    return path;
}

} // namespace

void benchAttachments(const BenchConfig& cfg, Results& out) {
    QTemporaryDir dir;
    qint64 bytes = 0;
    const QString file = writeChat(dir.path(), &bytes);
    BenchPage bp(file);
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    // Lets work still queued after the load run out before anything is timed.
    bench::settle(200);
    ConversationView& view = *page.ChatScroll;
    PaintWatch watch(page.window());
    std::vector<double> switches, scrolls;
    int frames = 0;
    for (int i = 0; i < cfg.runs; ++i) {
        // Untimed: the small chat has to be on screen first, or its own painting would fall inside
        // the measured switch.
        page.SwitchChat(1);
        watch.waitPainted();
        const auto t0 = bench::Clock::now();
        page.SwitchChat(0);
        if (!watch.waitPainted())
            throw std::runtime_error("the switched view was not painted");
        switches.push_back(bench::msSince(t0));
        // Follows the timed switch directly, while chat 0 is still shown; its result is kept per
        // run and the median reported.
        scrolls.push_back(scrollToStart(view, watch, &frames));
    }
    const double sw = bench::median(switches), sc = bench::median(scrolls);
    const QString note = QStringLiteral("%1 MB file").arg(QString::number(double(bytes) / (1 << 20), 'f', 1));
    // The empty name and the 0 stand for the baseline, which this row does not have; the figure is
    // held against the fixed target alone.
    out.add(
        {QStringLiteral("SwitchChat to %1 messages with %2 images until painted").arg(Messages).arg(Images),
         sw,
         QStringLiteral("ms"),
         {},
         0,
         QStringLiteral("≤ 50 ms"),
         sw <= 50,
         note});
    out.add({QStringLiteral("Worst scroll frame, end → start of %1 messages with %2 images")
                 .arg(Messages)
                 .arg(Images),
             sc,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 16 ms"),
             sc <= 16,
             QStringLiteral("%1 frames of %2 px").arg(frames).arg(ScrollStep)});
}
