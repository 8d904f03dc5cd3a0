/*
 * Keeps the next question's attachments in a vector and mirrors them as a row of chips. Adding,
 * removing and clearing change the vector first, then rebuild the whole row, then emit changed(),
 * so a listener finds items and chips in agreement. A refused item, an index out of range or
 * clearing an empty tray emits nothing. The count of running reads is kept apart from the items
 * and touches no chip.
 */
#include "conversation/AttachmentTray.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <algorithm>

AttachmentTray::AttachmentTray(QWidget* parent) : QWidget(parent), m_row(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("AttachmentTray"));
    setAccessibleName(QStringLiteral("Вложения"));
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    m_row->addStretch(1);
    hide();
}

QString AttachmentTray::add(Attachment item) {
    QString why = attachments::refusal(m_items, item);
    if (!why.isEmpty())
        return why;
    m_items.push_back(std::move(item));
    rebuild();
    Q_EMIT changed();
    return QString();
}

void AttachmentTray::removeAt(int index) {
    if (index < 0 || index >= int(m_items.size()))
        return;
    m_items.erase(m_items.begin() + index);
    rebuild();
    Q_EMIT changed();
}

void AttachmentTray::clear() {
    if (m_items.empty())
        return;
    m_items.clear();
    rebuild();
    Q_EMIT changed();
}

void AttachmentTray::reading(int change) {
    // A caller passes the number of reads it starts, then -1 as each ends: 2, -1, -1 leaves 2, 1,
    // 0, and the last step also emits readingDone(). The floor at 0 keeps a surplus -1 from
    // swallowing a later read.
    m_reading = std::max(0, m_reading + change);
    Q_EMIT changed();
    if (m_reading == 0 && change < 0)
        Q_EMIT readingDone();
}

void AttachmentTray::rebuild() {
    // The one item left is the constructor's stretch, which stays last and packs the chips at the
    // start of the row.
    while (m_row->count() > 1) {
        QLayoutItem* item = m_row->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < int(m_items.size()); ++i) {
        const Attachment& a = m_items[size_t(i)];
        auto* chip = new QFrame(this);
        chip->setObjectName(QStringLiteral("AttachmentChip"));
        chip->setFrameShape(QFrame::StyledPanel);
        const QString size = attachments::sizeText(a.size);
        chip->setAccessibleName(a.name + QStringLiteral(", ") + size);
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(4, 2, 2, 2);
        layout->setSpacing(4);
        if (!a.thumbnail.isNull()) {
            auto* thumb = new QLabel(chip);
            thumb->setObjectName(QStringLiteral("AttachmentThumbnail"));
            thumb->setPixmap(QPixmap::fromImage(
                a.thumbnail.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            layout->addWidget(thumb);
        }
        auto* label = new QLabel(a.name + QStringLiteral(" · ") + size, chip);
        label->setObjectName(QStringLiteral("AttachmentName"));
        layout->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("AttachmentRemove"));
        remove->setText(QStringLiteral("✕"));
        remove->setAutoRaise(true);
        const QString removeText = QStringLiteral("Убрать «%1»").arg(a.name);
        remove->setToolTip(removeText);
        remove->setAccessibleName(removeText);
        // The captured index stays right because a change to the vector replaces every chip.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeAt(i); });
        layout->addWidget(remove);
        m_row->insertWidget(i, chip);
    }
    setVisible(!m_items.empty());
}
