// Linking an organized item to the project typed in its form.
//
// Every organize item form (and its "Move to ..." select) has a project
// field holding a name, typed or picked from the drop-down. Before the form
// sends its own command, FindOrCreateProjectAndLinkItem turns that name into
// a project identifier, creating the project and moving the item's link as
// needed, and the form puts the identifier into its command's ProjectId:
//
//   auto project = FindOrCreateProjectAndLinkItem(app.model(), app.bus(), form.ProjectText(),
//                                                 item.ProjectId, item.Id, app.Now());
//   if (!project) { app.ShowError(project.error()); return; }   // form keeps its texts
//   command.ProjectId = *project;
//
// What it sends, each command with a header of its own and `now` as its time:
//
//   name (trimmed)                   previous project   commands, in order
//   empty                            none               nothing
//   empty                            A                  unlink from A
//   A (any case, blanks around)      A                  nothing
//   B, a project of that name        A                  unlink from A, link to B
//   C, no project of that name       none               create C, link to C (version 0)
//
// The first command that fails ends the call with its error; the commands
// sent before it stay sent (a project created before a failed link stays
// created). A previous project that cannot be read any more is logged and
// not unlinked. A name is matched ignoring case and surrounding white space;
// a new project is named as typed, without the surrounding white space.
#ifndef TARNWICK_SCREENS_PROJECT_LINK_H_
#define TARNWICK_SCREENS_PROJECT_LINK_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace tarnwick {
class Sender;
namespace views {
class ReadModel;
}
}  // namespace tarnwick

namespace tarnwick::screens {

// Returns the project identifier for the item's command: empty when the
// name is empty. See above.
Result<std::string> FindOrCreateProjectAndLinkItem(const views::ReadModel& model, Sender& bus,
                                                   std::string_view project_name,
                                                   std::string_view previous_project_id,
                                                   std::string_view item_id, Time now);

// `text` without leading and trailing white space (Unicode's).
std::string TrimmedText(std::string_view text);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_PROJECT_LINK_H_
