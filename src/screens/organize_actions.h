// The next-actions bucket of the organize tab: every item clarified or moved
// here as a next action, grouped by context ("Unassigned" first: the
// actions without one). Its form gives an action its context, project,
// time estimate and energy; Save sends OrganizeEngageItem, after which the
// engage tab offers the action under its context.
//
// The list's back line carries a button that opens or closes every group.
// The context field offers seven default contexts and every context in use.
#ifndef TARNWICK_SCREENS_ORGANIZE_ACTIONS_H_
#define TARNWICK_SCREENS_ORGANIZE_ACTIONS_H_

#include <QStringList>

#include "screens/organize_frame.h"
#include "views/organize_actions_views.h"

namespace tarnwick::widgets {
class CustomSelect;
class CustomSelectEntry;
class CustomButton;
}  // namespace tarnwick::widgets

namespace tarnwick::screens {

class OrganizeActionsBucket final
    : public ItemBucket<views::OrganizeEngageItemNode, views::OrganizeEngageItemDetailData> {
 public:
  OrganizeActionsBucket(shell::ScreenHost& app, widgets::Action back);

  widgets::CustomSelectEntry* context() const { return context_; }
  widgets::CustomSelect* time() const { return time_; }
  widgets::CustomSelect* energy() const { return energy_; }
  widgets::CustomButton* fold_button() const { return fold_; }

  // The context options: the seven defaults and the contexts of the tree as
  // last read, each once, in byte order.
  QStringList ContextOptions() const;

 private:
  Result<Nodes> ReadTree() override;
  Result<views::OrganizeEngageItemDetailData> ReadItem(const std::string& id) override;
  void FillFields(const views::OrganizeEngageItemDetailData& item) override;
  void OnOpened(const views::OrganizeEngageItemDetailData& item) override;
  void Save() override;

  void ToggleAllBranches();

  widgets::CustomButton* fold_;
  widgets::CustomSelectEntry* context_;
  widgets::CustomSelect* time_;
  widgets::CustomSelect* energy_;
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_ORGANIZE_ACTIONS_H_
