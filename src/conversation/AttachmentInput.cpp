/*
 * Intercepts drag, drop and paste events on the watched widgets and hands local files or a picture
 * to the callbacks. The filter first asks carries whether the data is usable, then take delivers
 * it; anything else goes on to the widget. Both put files before a picture, so data holding both
 * is delivered as files.
 */
#include "conversation/AttachmentInput.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace {

QStringList localFiles(const QMimeData* data) {
    QStringList out;
    if (!data || !data->hasUrls())
        return out;
    // Web addresses are skipped; data with only such links counts as having no files.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            out << url.toLocalFile();
    return out;
}

} // namespace

void AttachmentInput::watchDrops(QWidget* widget) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
    // In a scroll area the viewport receives the drag events, so it is watched too.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        area->viewport()->setAcceptDrops(true);
        area->viewport()->installEventFilter(this);
    }
}

void AttachmentInput::watchPaste(QWidget* box) {
    m_box = box;
    box->installEventFilter(this);
}

bool AttachmentInput::carries(const QMimeData* data) {
    return data && (!localFiles(data).isEmpty() || data->hasImage());
}

bool AttachmentInput::take(const QMimeData* data) {
    const QStringList files = localFiles(data);
    if (!files.isEmpty()) {
        // The data counts as taken even when no callback is set.
        if (onFiles)
            onFiles(files);
        return true;
    }
    if (data && data->hasImage()) {
        if (onImage)
            onImage(qvariant_cast<QImage>(data->imageData()));
        return true;
    }
    return false;
}

bool AttachmentInput::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The enter event derives from the move event, so one cast serves both.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!carries(drag->mimeData()))
            return false;
        // Copy is set whatever the source proposes, so that it does not treat the drop as a move
        // and remove its file.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!carries(drop->mimeData()))
            return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        take(drop->mimeData());
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Other watched widgets keep their usual paste.
        if (watched != m_box || !key->matches(QKeySequence::Paste))
            return false;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return carries(data) && take(data);
    }
    default:
        return false;
    }
}
