#pragma once

#include "conversation/Attachment.h"

#include <QWidget>
#include <vector>

class QHBoxLayout;

// The items given to the next question, as removable chips above the input box: each with its
// name, its size and, for an image, a thumbnail. Hidden while empty.
class AttachmentTray : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentTray(QWidget* parent = nullptr);

    // Adds the item unless the question holds as many of its kind as it may; returns why not
    // (empty when it was added).
    QString add(Attachment item);
    const std::vector<Attachment>& items() const { return m_items; }
    bool isEmpty() const { return m_items.empty(); }
    void removeAt(int index);
    void clear();
    // Items still being read: the question waits for them, so none is left for the next one.
    void reading(int change);
    bool isReading() const { return m_reading > 0; }
    // A send asked for while items were being read; done once the last is in.
    bool sendWhenRead = false;

Q_SIGNALS:
    void changed();
    void readingDone();

private:
    void rebuild();
    std::vector<Attachment> m_items;
    QHBoxLayout* m_row;
    int m_reading = 0;
};
