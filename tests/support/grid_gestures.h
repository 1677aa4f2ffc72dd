// Moving a grid's current cell as a librarian does, through the view: mouse clicks on the
// viewport and keys, never by setting the model or the selection. For the tests of the
// forms whose grids write: what is highlighted is what the navigator and typing act on.
//
// The window of the grid must be shown and active (keys go to the focused widget).
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QString>
#include <QTableView>
#include <QtTest>
#include <vector>

namespace kv::test {

// Shows `window` and makes it the active one, as the gestures below want it; false when it
// did not become active.
inline bool ShowActive(QWidget* window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

// Clicks the cell (row, column) with the left button.
inline void ClickCell(QTableView* grid, int row, int column) {
  const QModelIndex index = grid->model()->index(row, column);
  grid->scrollTo(index);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                    grid->visualRect(index).center());
}

// Types `text` (ASCII: QTest has keys for no other letters) into the grid's current cell
// (the first key opens its editor) and presses Enter to hand it to the model, which the
// item delegate does at the next turn of the event loop.
inline void TypeIntoCurrentCell(QTableView* grid, const QString& text) {
  grid->setFocus();
  for (const QChar c : text) {
    QWidget* to = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : grid;
    QTest::keyClicks(to, QString(c));
  }
  QWidget* to = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : grid;
  QTest::keyClick(to, Qt::Key_Return);
  QCoreApplication::processEvents();
}

// One way of reaching a row, named as the test rows name it.
struct GridMove {
  const char* name;
  enum Kind { kClick, kArrows, kPageDown, kClickAfterAPost } kind;
};

inline const std::vector<GridMove>& GridMoves() {
  static const std::vector<GridMove> moves = {{"click", GridMove::kClick},
                                              {"arrows", GridMove::kArrows},
                                              {"page down", GridMove::kPageDown},
                                              {"click after a post", GridMove::kClickAfterAPost}};
  return moves;
}

// The rows of a test that acts on the row a move reached: every move with each of "delete"
// and "edit", in the columns "move" (a GridMove::Kind), "action" and `target_column`, whose
// value `target_of(kind)` gives (the row or record the move goes to).
template <typename Target, typename TargetOf>
void AddMoveAndActionRows(const char* target_column, TargetOf target_of) {
  QTest::addColumn<int>("move");
  QTest::addColumn<QString>("action");
  QTest::addColumn<Target>(target_column);
  for (const GridMove& m : GridMoves()) {
    const Target target = target_of(m.kind);
    for (const char* action : {"delete", "edit"}) {
      QTest::addRow("%s, %s", m.name, action) << int(m.kind) << QString::fromLatin1(action) << target;
    }
  }
}

// Where the cell typed into before a kClickAfterAPost move lies, and what is typed.
struct EditBefore {
  int row = 0;
  int column = 0;
  QString text;
};

// Moves the current cell of `grid` to `row` in `column` the way `kind` says. kArrows and
// kPageDown start from a click on the first row; kPageDown reaches the last row
// (REQUIRES: `row` is the last and all rows fit the grid). kClickAfterAPost first changes
// the cell `before` says, then clicks.
inline void MoveCurrentCell(QTableView* grid, GridMove::Kind kind, int row, int column,
                            const EditBefore& before = {}) {
  grid->setFocus();
  switch (kind) {
    case GridMove::kClick:
      ClickCell(grid, row, column);
      break;
    case GridMove::kArrows:
      ClickCell(grid, 0, column);
      for (int i = 0; i < row; ++i) QTest::keyClick(grid, Qt::Key_Down);
      break;
    case GridMove::kPageDown:
      ClickCell(grid, 0, column);
      QTest::keyClick(grid, Qt::Key_PageDown);
      break;
    case GridMove::kClickAfterAPost:
      ClickCell(grid, before.row, before.column);
      TypeIntoCurrentCell(grid, before.text);
      ClickCell(grid, row, column);
      break;
  }
}

}  // namespace kv::test
