// Placeholder bodies: the send pipeline and the input row are built by their own issue.
#include "app/MainPage.h"

#include <QToolButton>

void MainPage::SendBtn_Click() {}
void MainPage::ModeBtn_Click() { UpdateModeUI(); }
void MainPage::UpdateModeUI() {}
bool MainPage::IsSearchMode() const { return ModeBtn && ModeBtn->isChecked(); }
void MainPage::InputBox_TextChanged() {}
bool MainPage::InputBox_KeyDown(QKeyEvent*) { return false; }
