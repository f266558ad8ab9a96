/*
 * Keeps a vector of project items and shows it through a CustomList whose length and row callbacks
 * read that vector on each call, so every change to items_ must be followed by Changed, which
 * reloads the list and resizes it. Add, Clear and LoadItems all end in Changed. LoadItems reads
 * the search records of the linked identifiers and copies each one's id, outcome and phase into a
 * row. Selecting a row opens the item in the tab found from its phase. Both size hints come from
 * MinSize.
 */
#include "screens/project_item_list.h"

#include <QVBoxLayout>
#include <algorithm>

#include "base/log.h"
#include "shell/screen_host.h"
#include "shell/tabs.h"
#include "views/read_model.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/views.h"

namespace tarnwick::screens {

ProjectItemList::ProjectItemList(shell::ScreenHost& app, QWidget* parent)
    : QWidget(parent), app_(app) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The callbacks capture this and read items_ when called. The row callback uses at(), so an
  // index past the end throws std::out_of_range.
  list_ = new widgets::CustomList({
      .length = [this] { return static_cast<int>(items_.size()); },
      .row =
          [this](int row) {
            const ProjectItem& item = items_.at(static_cast<size_t>(row));
            int tab = shell::TabIndexByPhase(item.Phase);
            // An unknown phase keeps the row's first icon.
            QIcon icon = widgets::Icon(tab < 0 ? "document" : shell::kPhases[tab]);
            return widgets::RowData{.title = QString::fromStdString(item.Outcome), .icon = icon};
          },
  });
  list_->setAccessibleName(widgets::Tr("project.items", "Linked items"));
  connect(list_, &widgets::CustomList::RowSelected, this, [this](int row) {
    // The selection is cleared before opening, so no row stays marked.
    list_->clearSelection();
    OpenRow(row);
  });
  layout->addWidget(list_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Called once here so that an empty list starts hidden and with zero height.
  Changed();
}

void ProjectItemList::Add(ProjectItem item) {
  items_.push_back(std::move(item));
  Changed();
}

void ProjectItemList::Clear() {
  items_.clear();
  Changed();
}

void ProjectItemList::LoadItems(const views::ProjectItemTimes& linked) {
  items_.clear();
  std::vector<std::string> ids;
  ids.reserve(linked.size());
  // Only the identifiers are passed on, and the times in linked go unused. Row order follows what
  // GetSearchItems returns.
  for (const auto& [id, time] : linked) ids.push_back(id);
  auto records = app_.model().GetSearchItems(ids);
  if (!records) {
    // items_ was cleared above, so a failed read leaves no rows, and Changed then hides the list.
    Logf("failed to get search items: {}", records.error().Message());
  } else {
    for (auto& record : *records) {
      items_.push_back({std::move(record.Id), std::move(record.Outcome), std::move(record.Phase)});
    }
  }
  Changed();
}

void ProjectItemList::Changed() {
  list_->Reload();
  // The height follows the number of rows.
  int height = MinSize().height();
  list_->setFixedHeight(height);
  // Hiding the list while it is empty matches MinSize's zero height.
  list_->setVisible(!items_.empty());
  // Tells the parent layout that sizeHint changed. With a fixed vertical policy, the layout
  // follows that hint.
  updateGeometry();
}

void ProjectItemList::OpenRow(int row) {
  // Rejects indexes outside the current rows, including negative ones.
  if (row < 0 || row >= static_cast<int>(items_.size())) return;
  const ProjectItem& item = items_[static_cast<size_t>(row)];
  int tab = shell::TabIndexByPhase(item.Phase);
  if (tab < 0) {
    Logf("failed to find tab of phase: {}", item.Phase);
    return;
  }
  app_.OpenItemInTab(tab, item.Id);
}

QSize ProjectItemList::MinSize() const {
  // Five items give min(5, 3) = 3 rows, and the list scrolls for the rest.
  int rows = std::min(static_cast<int>(items_.size()), kMaxShownRows);
  if (rows == 0) return {list_->minimumSizeHint().width(), 0};
  int row_height = list_->sizeHintForRow(0);
  // A list with no measured row height falls back to the font height plus 8. For example, a
  // 16-pixel font gives 24 per row, so three rows inside a 1-pixel frame need 24 * 3 + 2 = 74.
  if (row_height <= 0) row_height = list_->fontMetrics().height() + 8;
  int frame = 2 * list_->frameWidth();
  return {list_->minimumSizeHint().width(), row_height * rows + frame};
}

QSize ProjectItemList::sizeHint() const { return MinSize(); }
QSize ProjectItemList::minimumSizeHint() const { return MinSize(); }

}  // namespace tarnwick::screens
