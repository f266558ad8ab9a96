/*
 * Builds the "Move to" select. Each target pairs a translated name with a factory that copies a
 * form's content into a new reclassify command. Choosing an option finds the target by its
 * displayed text, builds the form's content, resolves the project, and sends the command. The
 * after-command action runs only when the send succeeds.
 */
#include "screens/bucket_select.h"

#include <QEvent>
#include <QKeyEvent>

#include "base/log.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "screens/project_link.h"
#include "screens/screen_util.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/i18n.h"
#include "widgets/select.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

template <typename C>
ItemBucketTarget Target(const char* key, const char* fallback) {
  // The factory copies every content field except ProjectName; by the time it runs, MoveTo has
  // already put the resolved project into ProjectId.
  return {Tr(key, fallback), [](const ItemBucketContent& content) -> std::unique_ptr<Command> {
            auto command = std::make_unique<C>(NewBaseCommand());
            command->Id = content.Id;
            command->Outcome = content.Outcome;
            command->Description = content.Description;
            command->Action = content.Action;
            command->ReclassifiedAt = content.ReclassifiedAt;
            command->ProjectId = content.ProjectId;
            command->OriginalVersion = content.OriginalVersion;
            return command;
          }};
}

void MoveTo(const QString& name, shell::ScreenHost& app, const ContentBuilder& build,
            const widgets::Action& after_command) {
  if (name.isEmpty()) return;
  // The targets are rebuilt here with the current translation, the same one NewBucketSelect used
  // for the option texts, so the name lookup matches.
  std::vector<ItemBucketTarget> targets = ItemBucketTargets();
  auto target = std::find_if(targets.begin(), targets.end(),
                             [&](const ItemBucketTarget& t) { return t.Name == name; });
  if (target == targets.end()) {
    // A name that matches no target is only logged; nothing is sent and after_command does not
    // run.
    Logf("failed to find bucket function: {}", S(name));
    return;
  }
  // A builder that returns nothing (no item shown) stops the move before any project is created or
  // linked.
  std::optional<ItemBucketContent> content = build();
  if (!content) return;
  auto project =
      FindOrCreateProjectAndLinkItem(app.model(), app.bus(), content->ProjectName,
                                     content->ProjectId, content->Id, content->ReclassifiedAt);
  if (!project) {
    // Nothing is sent and the form is left as it stands, so choosing the same option again
    // retries.
    app.ShowError(project.error());
    return;
  }
  // The command carries the resolved project id, not the id the form had.
  content->ProjectId = *project;
  std::unique_ptr<Command> command = target->Func(*content);
  // after_command runs only when Send reports success.
  if (!app.Send(*command)) return;
  if (after_command) after_command();
}

// The arrow keys on the closed select open its list instead of stepping
// through the options, and the mouse wheel does not step either: every
// option moves the item at once, so stepping past "Trash" would trash it.
class OpenListOnArrows final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true swallows every wheel event, so the combo box never sees it.
    if (event->type() == QEvent::Wheel) return true;
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool arrow = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down ||
                       key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown ||
                       key->key() == Qt::Key_Home || key->key() == Qt::Key_End;
    // A key with any modifier other than the keypad one, such as Shift+Down, goes to the combo box
    // unchanged. A keypad arrow on its own still opens the list.
    if (!arrow || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // The cast holds because the filter is installed only on the select built in NewBucketSelect.
    static_cast<QComboBox*>(watched)->showPopup();
    return true;
  }
};

}  // namespace

std::vector<ItemBucketTarget> ItemBucketTargets() {
  return {
      Target<ReclassifyTrashItem>("trash", "Trash"),
      Target<ReclassifyCalendarItem>("calendar", "Calendar"),
      Target<ReclassifyEngageItem>("next-actions", "Next Actions"),
      Target<ReclassifyDelegateItem>("waiting-for", "Waiting For"),
      Target<ReclassifyMaybeItem>("maybe", "Maybe"),
      Target<ReclassifyArchiveItem>("archive", "Archive"),
      Target<ReclassifyFinishItem>("finish", "Finish"),
  };
}

widgets::CustomSelect* NewBucketSelect(const QString& current_name, shell::ScreenHost& app,
                                       ContentBuilder content, widgets::Action after_command,
                                       QWidget* parent) {
  QStringList options;
  for (const ItemBucketTarget& target : ItemBucketTargets()) {
    // The form's own bucket is dropped, so a matching current_name leaves six options out of
    // seven.
    if (target.Name != current_name) options.push_back(target.Name);
  }
  auto* select = new widgets::CustomSelect(options, options, {}, parent);
  select->setPlaceholderText(QString::fromLatin1(kMoveToPlaceholder));
  select->setAccessibleName(widgets::Tr("bucket-select.move-to", "Move to"));
  // The filter is parented to the select, so it is deleted along with it.
  select->installEventFilter(new OpenListOnArrows(select));
  // Only a choice of the user moves the item (choosing the same option again
  // after a failure retries); clearing the choice in code sends nothing.
  QObject::connect(
      select, &QComboBox::activated, select,
      [select, &app, content = std::move(content), after_command = std::move(after_command)](
          int index) { MoveTo(select->itemText(index), app, content, after_command); });
  return select;
}

}  // namespace tarnwick::screens
