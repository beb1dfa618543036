#pragma once
// The window's busy state while one of its actions runs (a workflow run, a
// test mail, an upload, a check): the busy cursor is shown, the operator's
// clicks and keys on the window are dropped, and a second action cannot
// start. The action holds a BusyScope; leaving it in any way (return or
// exception) restores the cursor and ends the busy state.
//
// Input that the window system held back during the action is dropped when
// it ends, not replayed into a window that has moved on.

#include <QObject>

#include <optional>

class QWidget;

namespace brevora {

class BusyState;

class BusyScope {
 public:
  explicit BusyScope(BusyState& state);
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BusyState& fState;
};

class BusyState : public QObject {
 public:
  // window: the widgets below it ignore input while busy.
  explicit BusyState(QWidget* window);

  bool IsBusy() const { return fBusy; }

  // A scope for a new action; nothing when another action is running.
  std::optional<BusyScope> Enter();

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  friend class BusyScope;
  void Begin();
  void End();

  QWidget* fWindow;
  bool fBusy = false;
};

}  // namespace brevora
