// The weekly calendar lists and the waiting-for list: views and records.
//
// Not written yet: this area's bucket names, records and views go here, its
// queries into the matching section of ReadModel (read_model.h) with their
// implementation in read_model_weekly_lists.cc.
#ifndef TARNWICK_VIEWS_WEEKLY_LIST_VIEWS_H_
#define TARNWICK_VIEWS_WEEKLY_LIST_VIEWS_H_

#include "views/tree.h"
#include "views/view.h"

namespace tarnwick::views {}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_WEEKLY_LIST_VIEWS_H_
