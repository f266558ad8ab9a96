// The organize calendar views and records.
//
// Not written yet: this area's bucket names, records and views go here, its
// queries into the matching section of ReadModel (read_model.h) with their
// implementation in read_model_organize_calendar.cc.
#ifndef TARNWICK_VIEWS_ORGANIZE_CALENDAR_VIEWS_H_
#define TARNWICK_VIEWS_ORGANIZE_CALENDAR_VIEWS_H_

#include "views/tree.h"
#include "views/view.h"

namespace tarnwick::views {}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_CALENDAR_VIEWS_H_
