// Files and images given to the next question: the button, drops, pastes and the chips.
#include "app/MainPage.h"
#include "chatview/ConversationView.h"
#include "conversation/Attachment.h"
#include "conversation/AttachmentInput.h"
#include "conversation/AttachmentTray.h"
#include "platform/UserError.h"
#include "platform/Worker.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>

namespace {

// The input row: the layout that holds the box.
QBoxLayout* inputRowOf(QWidget* box) {
    auto* column = qobject_cast<QBoxLayout*>(box->parentWidget()->layout());
    if (!column)
        return nullptr;
    for (int i = 0; i < column->count(); ++i)
        if (auto* row = qobject_cast<QBoxLayout*>(column->itemAt(i)->layout()); row && row->indexOf(box) >= 0)
            return row;
    return nullptr;
}

struct Read {
    std::optional<Attachment> item;
    QString error;
};

} // namespace

void MainPage::initAttachments() {
    attachmentTray = new AttachmentTray(this);
    if (auto* column = qobject_cast<QBoxLayout*>(InputBox->parentWidget()->layout()))
        column->insertWidget(column->count() - 1, attachmentTray); // right above the input row
    AttachBtn = new QToolButton(this);
    AttachBtn->setObjectName(QStringLiteral("AttachBtn"));
    AttachBtn->setText(QStringLiteral("📎"));
    AttachBtn->setToolTip(QStringLiteral("Прикрепить"));
    AttachBtn->setAccessibleName(QStringLiteral("Прикрепить"));
    AttachBtn->setAccessibleDescription(
        QStringLiteral("Текстовые файлы и изображения PNG, JPEG, WebP, GIF к следующему вопросу"));
    AttachBtn->setAutoRaise(true);
    if (QBoxLayout* row = inputRowOf(InputBox))
        row->insertWidget(row->indexOf(InputBox), AttachBtn);
    connect(AttachBtn, &QToolButton::clicked, this, &MainPage::AttachBtn_Click);
    connect(attachmentTray, &AttachmentTray::changed, this, &MainPage::InputBox_TextChanged);
    connect(attachmentTray, &AttachmentTray::readingDone, this, [this] {
        if (std::exchange(attachmentTray->sendWhenRead, false) && !IsSearchMode())
            SendBtn_Click();
    });

    auto* input = new AttachmentInput(this);
    input->onFiles = [this](QStringList paths) { AttachFilesAsync(std::move(paths)); };
    input->onImage = [this](QImage image) { AttachImage(image); };
    input->watchDrops(this);
    input->watchDrops(ChatScroll);
    input->watchDrops(InputBox);
    input->watchPaste(InputBox);
}

void MainPage::AttachBtn_Click() {
    const QString path =
        chooseFile({false, QStringLiteral("Прикрепить"), QString(),
                    QStringLiteral("Текст и изображения (*);;Изображения (*.png *.jpg *.jpeg "
                                   "*.webp *.gif)")});
    if (!path.isEmpty())
        AttachFilesAsync({path});
}

QCoro::Task<> MainPage::AttachFilesAsync(QStringList paths) {
    QPointer<MainPage> page(this);
    QPointer<AttachmentTray> tray(attachmentTray);
    tray->reading(int(paths.size()));
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        // Reading, decoding and scaling an image takes long enough to be felt on the UI thread.
        QCoro::Task<Read> reading = Worker::run([path, name] {
            Read out;
            try {
                out.item = attachments::readFile(path, name);
            } catch (const std::exception& e) {
                out.error = errorMessage(e);
            }
            return out;
        });
        Read read;
        try {
            read = co_await std::move(reading);
        } catch (const std::exception& e) {
            read.error = errorMessage(e);
        }
        if (!page)
            co_return;
        const QString refused = read.item ? attachmentTray->add(std::move(*read.item)) : read.error;
        if (!refused.isEmpty()) {
            AddError(refused);
            tray->sendWhenRead = false; // the user sees why and decides again
        }
        // After the item is in: a send waiting for it goes out now.
        tray->reading(-1);
    }
}

namespace {

// Scaling and encoding a large picture (a screenshot of a wide screen) takes long enough to be
// felt on the UI thread, so it runs on a worker as a file's reading does.
QCoro::Task<> attachImage(QPointer<MainPage> page, QImage image) {
    page->attachmentTray->reading(1);
    QCoro::Task<Read> encoding = Worker::run([image] {
        Read out;
        try {
            out.item = attachments::fromImage(image, QStringLiteral("изображение.png"));
        } catch (const std::exception& e) {
            out.error = errorMessage(e);
        }
        return out;
    });
    Read read;
    try {
        read = co_await std::move(encoding);
    } catch (const std::exception& e) {
        read.error = errorMessage(e);
    }
    if (!page)
        co_return;
    const QString refused = read.item ? page->attachmentTray->add(std::move(*read.item)) : read.error;
    if (!refused.isEmpty()) {
        page->AddError(refused);
        page->attachmentTray->sendWhenRead = false;
    }
    page->attachmentTray->reading(-1);
}

} // namespace

void MainPage::AttachImage(const QImage& image) {
    attachImage(QPointer<MainPage>(this), image);
}
