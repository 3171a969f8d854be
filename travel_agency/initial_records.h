// The records that every store starts from, made from the route table:
// the placeholder that a read of a record starts from and reads over, and
// the records that a reset stores.
#pragma once

#include <vector>

#include "Route.h"

namespace initial_records {

// A route of no system, with no seats in any class.
Route placeholderRecord();

// In slot order: every route of the route table with every class empty.
std::vector<Route> initialRecords();

}  // namespace initial_records
