#pragma once

class QLineEdit;

// Gives a line edit its clear button, named, so a screen reader does not meet a nameless
// button (the box's own clear button has neither text nor name).
void enableClearButton(QLineEdit* box);
