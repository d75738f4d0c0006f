#pragma once
// The window with its modal parts answered by the test: every message box is recorded
// and answered at once, every file dialog is answered from a queue, and the status
// line's changes are recorded. Nothing here runs a modal loop.

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {

// A file with these bytes in the test's folder; its path as the window's fields take it.
inline QString PutFile(const TTempDir& dir, const QString& name, const std::string& bytes) {
  const std::string path = dir / name.toStdString();
  WriteFile(path, bytes);
  return QString::fromStdString(path);
}

struct TShownBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  bool hasOwner;
};

struct TShownDialog {
  QFileDialog* dialog;
  QFileDialog::AcceptMode mode;
  QStringList filters;
};

struct TStatusChange {
  bool isColour;
  std::string text;
  TColor colour;
};

class TTestForm : public TForm1 {
 public:
  std::vector<TShownBox> boxes;
  // The answer to a box; OK unless set.
  std::function<int(const TShownBox&)> answerBox;

  std::vector<TShownDialog> dialogs;
  // The answers to the next file dialogs: a name, or nullopt for Cancel. An empty queue
  // answers Cancel.
  std::deque<std::optional<QString>> dialogAnswers;

  // The menus shown (their items' texts, disabled ones too) and the item to choose in
  // the next one, by its text's start; empty: none (the menu closed).
  std::vector<QStringList> menus;
  QString menuChoice;

  std::vector<TStatusChange> statusChanges;
  // The notes the window gave outside itself (on the terminal that started it).
  std::vector<std::string> notes;
  std::vector<bool> armChanges;
  // Called at every pump of a run, before the events are handled.
  std::function<void()> onPump;

  void SetStatusText(const std::string& text) override {
    statusChanges.push_back({false, text, 0});
    TForm1::SetStatusText(text);
  }
  void SetStatusColour(TColor colour) override {
    statusChanges.push_back({true, std::string(), colour});
    TForm1::SetStatusColour(colour);
  }
  void SetEnabled(TControl control, bool enabled) override {
    if (control == TControl::Button1) armChanges.push_back(enabled);
    TForm1::SetEnabled(control, enabled);
  }
  void Note(const std::string& text) override { notes.push_back(text); }
  void ProcessMessages() override {
    if (onPump) onPump();
    TForm1::ProcessMessages();
  }

  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> texts;
    for (const TStatusChange& c : statusChanges)
      if (!c.isColour) texts.push_back(c.text);
    return texts;
  }
  std::vector<TColor> StatusColours() const {
    std::vector<TColor> colours;
    for (const TStatusChange& c : statusChanges)
      if (c.isColour) colours.push_back(c.colour);
    return colours;
  }

 protected:
  int ExecMessageBox(QMessageBox& box) override {
    TShownBox shown{box.windowTitle(), box.text(), box.icon(), box.standardButtons(), box.parentWidget() != nullptr};
    boxes.push_back(shown);
    return answerBox ? answerBox(shown) : QMessageBox::Ok;
  }
  bool ExecFileDialog(QFileDialog& dialog, QString& fileName) override {
    dialogs.push_back({&dialog, dialog.acceptMode(), dialog.nameFilters()});
    if (dialogAnswers.empty()) return false;
    const std::optional<QString> answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    if (!answer) return false;
    fileName = *answer;
    return true;
  }
  QAction* ExecMenu(QMenu& menu, const QPoint&) override {
    QStringList items;
    QAction* chosen = nullptr;
    for (QAction* action : menu.actions()) {
      items << action->text();
      if (!menuChoice.isEmpty() && action->isEnabled() && action->text().startsWith(menuChoice)) chosen = action;
    }
    menus.push_back(items);
    return chosen;
  }
};

}  // namespace fenwo
