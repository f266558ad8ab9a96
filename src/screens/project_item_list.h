// The compact list of a project's items: each row shows the icon of the tab
// that holds the item (its phase) and the item's outcome. Selecting a row
// opens the item in that tab. The organize projects screen and the weekly
// projects view both show one.
//
//   auto* items = new ProjectItemList(app);
//   items->LoadItems(project.Items);   // the project's linked items
//
// The list asks for the height of its rows, at most three (it scrolls
// beyond), and for no height while empty.
#ifndef TARNWICK_SCREENS_PROJECT_ITEM_LIST_H_
#define TARNWICK_SCREENS_PROJECT_ITEM_LIST_H_

#include <QWidget>
#include <string>
#include <vector>

#include "views/project_reflect_views.h"

namespace tarnwick::shell {
class ScreenHost;
}
namespace tarnwick::widgets {
class CustomList;
}

namespace tarnwick::screens {

// One row.
struct ProjectItem {
  std::string Id;
  std::string Outcome;
  // The phase whose tab holds the item: "clarify", "organize", "engage" or
  // "reflect", as the search record gives it.
  std::string Phase;
};

class ProjectItemList final : public QWidget {
  Q_OBJECT

 public:
  // The most rows the list asks room for.
  static constexpr int kMaxShownRows = 3;

  explicit ProjectItemList(shell::ScreenHost& app, QWidget* parent = nullptr);

  // Appends a row; removes every row.
  void Add(ProjectItem item);
  void Clear();

  // Replaces the rows by the linked items of a project, read through their
  // search records, in the order read. A failed read is logged and leaves
  // the list empty.
  void LoadItems(const views::ProjectItemTimes& items);

  const std::vector<ProjectItem>& items() const { return items_; }
  widgets::CustomList* list() const { return list_; }

  // The list's own minimum height times the number of rows, at most three;
  // no height while empty.
  QSize MinSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void Changed();
  void OpenRow(int row);

  shell::ScreenHost& app_;
  std::vector<ProjectItem> items_;
  widgets::CustomList* list_;
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_PROJECT_ITEM_LIST_H_
