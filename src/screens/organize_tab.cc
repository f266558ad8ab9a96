#include "screens/organize_tab.h"

#include <QVBoxLayout>

#include "base/log.h"
#include "screens/organize_frame.h"
#include "shell/navigation.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/views.h"

namespace tarnwick::screens {

using widgets::Tr;

OrganizeTab::OrganizeTab(shell::ScreenHost& app) : app_(app) {
  buckets_ = MakeOrganizeBuckets(app_, [this] { Back(); });

  list_ = new widgets::CustomList(
      {
          .length = [this] { return static_cast<int>(buckets_.size()); },
          .row = [this](int row) -> widgets::RowData {
            if (row < 0 || row >= static_cast<int>(kOrganizeBucketKeys.size())) return {};
            std::string_view key = kOrganizeBucketKeys[static_cast<size_t>(row)];
            OrganizeBucket* b = bucket(key);
            if (b == nullptr) {
              Logf("failed to find bucket: {}", row);
              return {.icon = widgets::Icon("document")};
            }
            // Until the counts are read (after an unlock the tab may show
            // before its records are), none rather than zeros.
            QString value;
            if (auto it = status_.find(key); it != status_.end()) {
              value = QStringLiteral("%1 / %2").arg(it->second.Pending).arg(it->second.Ready);
            }
            return {.title = b->GetName(), .icon = b->GetIcon(), .value = value};
          },
      },
      this);
  list_->setAccessibleName(Tr("organize", "Organize"));
  connect(list_, &widgets::CustomList::RowSelected, this, [this](int row) { ChooseRow(row); });

  auto* area = new QVBoxLayout(this);
  area->addWidget(list_, 1);
  for (std::string_view key : kOrganizeBucketKeys) {
    if (OrganizeBucket* b = bucket(key)) {
      QWidget* container = b->GetContainer();
      container->setParent(this);
      area->addWidget(container, 1);
      container->hide();
    }
  }
}

OrganizeBucket* OrganizeTab::bucket(std::string_view key) const {
  auto it = buckets_.find(key);
  return it == buckets_.end() ? nullptr : it->second;
}

OrganizeBucket* OrganizeTab::shown_bucket() const {
  for (const auto& [key, b] : buckets_) {
    if (!b->GetContainer()->isHidden()) return b;
  }
  return nullptr;
}

void OrganizeTab::ShowOnly(OrganizeBucket* shown) {
  for (const auto& [key, b] : buckets_) {
    if (b != shown) b->GetContainer()->hide();
  }
  if (shown != nullptr) shown->GetContainer()->show();
}

void OrganizeTab::ChooseRow(int row) {
  list_->clearSelection();
  if (row < 0 || row >= static_cast<int>(kOrganizeBucketKeys.size())) return;
  OrganizeBucket* chosen = bucket(kOrganizeBucketKeys[static_cast<size_t>(row)]);
  if (chosen == nullptr) {
    Logf("failed to find bucket: {}", row);
    return;
  }
  ShowOnly(nullptr);
  chosen->Load();
  if (shell::Backstack* stack = app_.backstack()) stack->Push([this] { Back(); });
  // The keyboard stays usable: the tree takes the focus, before the list
  // hides.
  widgets::ShowInPlaceOf(chosen->GetContainer(), {list_},
                         chosen->GetContainer()->findChild<widgets::CustomTree*>());
}

void OrganizeTab::Back() {
  Reload();
  // The list takes the focus before the bucket hides.
  std::vector<QWidget*> buckets;
  for (const auto& [key, b] : buckets_) buckets.push_back(b->GetContainer());
  widgets::ShowInPlaceOf(list_, buckets, list_);
  app_.shortcut_map().Clear();
  if (shell::Backstack* stack = app_.backstack()) stack->Pop();
  app_.SetTitle({Tr("organize.title", "Organize")});
  widgets::FocusIfShown(list_);
}

void OrganizeTab::Load() {
  app_.SetTitle({Tr("organize.title", "Organize")});
  if (OrganizeBucket* shown = shown_bucket()) {
    // The counts show only in the list; going back to it reads them.
    shown->Load();
  } else {
    Reload();
    widgets::FocusIfShown(list_);
  }
  app_.set_backstack(&backstack_);
}

void OrganizeTab::Reload() {
  auto status = app_.model().GetOrganizeBucketStatusMap();
  if (!status) {
    Logf("failed to get organize bucket status map: {}", status.error());
    return;
  }
  status_ = std::move(*status);
  list_->RefreshRows();
}

void OrganizeTab::OpenItem(const std::string& id) {
  auto item = app_.model().GetOrganizeItem(id);
  if (!item) {
    Logf("failed to get organize item: {}", id);
    Logf("failed to find organize item: {}", id);
    return;
  }
  OrganizeBucket* target = bucket(item->Bucket);
  if (target == nullptr) {
    Logf("failed to find bucket handler: {}", item->Bucket);
    return;
  }
  // The stack starts anew, so no other bucket may keep a form open: its
  // back step is gone, and the form would come back stale with the bucket.
  for (const auto& [key, b] : buckets_) {
    if (b != target) b->DropForm();
  }
  backstack_.Clear();
  backstack_.Push([this] { Back(); });
  // Shown first: the item's form may give one of its fields the focus;
  // else the focus in the list or another bucket goes to the form's back
  // arrow before they hide.
  target->GetContainer()->show();
  target->OpenItem(id);
  std::vector<QWidget*> others = {list_};
  for (const auto& [key, b] : buckets_) {
    if (b != target) others.push_back(b->GetContainer());
  }
  widgets::ShowInPlaceOf(target->GetContainer(), others);
}

}  // namespace tarnwick::screens
