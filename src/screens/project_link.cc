/*
 * Turns the project name typed in an item's form into a project identifier, sending bus commands
 * to create the project and to move the item's link. FindOrCreateProjectAndLinkItem trims the name
 * and looks the project up by name. It creates the project when none is found, then links the item
 * unless the item already belongs to that project. UnlinkFromPrevious sends the unlink that both
 * the emptied-name path and the move path need. Commands are sent one at a time, and the first
 * failed send ends the call with its error.
 */
#include "screens/project_link.h"

#include <QString>

#include "base/log.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "views/read_model.h"

namespace tarnwick::screens {
namespace {

// Unlinks the item from the previous project. A project that cannot be
// read is logged and left alone; a failed unlink is returned.
Status UnlinkFromPrevious(const views::ReadModel& model, Sender& bus,
                          std::string_view previous_project_id, std::string_view item_id,
                          Time now) {
  auto previous = model.GetProjectById(previous_project_id);
  if (!previous) {
    // Returning Ok lets the caller go on and link the item elsewhere, even though the old project
    // keeps its link.
    Logf("failed to get project: {}", previous.error());
    return Ok();
  }
  OrganizeProjectUnlinkItem unlink{NewBaseCommand()};
  unlink.Id = std::string(previous_project_id);
  unlink.ItemId = std::string(item_id);
  unlink.UnlinkedAt = now;
  // The version just read from the previous project goes into the unlink command.
  unlink.OriginalVersion = previous->Version;
  if (Status sent = bus.Send(CallContext(), unlink); !sent) {
    Logf("failed to unlink item from project: {}", sent.error());
    return sent;
  }
  return Ok();
}

}  // namespace

std::string TrimmedText(std::string_view text) {
  // The text is decoded as UTF-8 so that QString::trimmed strips Unicode white space, then it is
  // encoded back to a std::string.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .trimmed()
      .toStdString();
}

Result<std::string> FindOrCreateProjectAndLinkItem(const views::ReadModel& model, Sender& bus,
                                                   std::string_view project_name,
                                                   std::string_view previous_project_id,
                                                   std::string_view item_id, Time now) {
  const std::string name = TrimmedText(project_name);
  if (name.empty()) {
    // An emptied field takes the item out of its project.
    if (!previous_project_id.empty()) {
      if (Status s = UnlinkFromPrevious(model, bus, previous_project_id, item_id, now); !s) {
        return std::unexpected(s.error());
      }
    }
    return std::string();
  }

  auto found = model.GetProjectByName(name);
  if (!found) return std::unexpected(found.error());
  std::string project_id;
  int64_t version = 0;
  // A found result holding an empty Id counts as not found, so a project is created.
  if (found->has_value() && !(*found)->Id.empty()) {
    project_id = (*found)->Id;
    version = (*found)->Version;
  } else {
    OrganizeProjectCreate create{NewBaseCommand()};
    create.Id = NewId();
    create.Name = name;
    create.CreatedAt = now;
    if (Status sent = bus.Send(CallContext(), create); !sent) {
      return std::unexpected(sent.error());
    }
    // version stays 0 for a project created here, so the link that follows carries 0 as
    // OriginalVersion.
    project_id = create.Id;
  }

  // When the name resolves to the item's current project, nothing more is sent and that identifier
  // is returned.
  if (project_id == previous_project_id) return project_id;
  if (!previous_project_id.empty()) {
    if (Status s = UnlinkFromPrevious(model, bus, previous_project_id, item_id, now); !s) {
      return std::unexpected(s.error());
    }
  }

  OrganizeProjectLinkItem link{NewBaseCommand()};
  link.Id = project_id;
  link.ItemId = std::string(item_id);
  link.LinkedAt = now;
  link.OriginalVersion = version;
  if (Status sent = bus.Send(CallContext(), link); !sent) return std::unexpected(sent.error());
  return project_id;
}

}  // namespace tarnwick::screens
