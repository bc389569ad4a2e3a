// The layout of a section file: the creation script, the triggers that keep
// item dates and the change counter, and the upgrades of older files to the
// current schema version (4).
#pragma once

#include <string>

#include "foundation/db/db.h"

namespace slib {

inline constexpr int kSectionSchemaVersion = 4;

// The statements that create each trigger (one per statement text).
extern const char* const kGroupsDeleteTrigger;
extern const char* const kItemsDeleteTrigger;
extern const char* const kViewsDeleteTrigger;
extern const char* const kItemDatesInsertTrigger;
extern const char* const kItemDatesDeleteTrigger;
extern const char* const kItemDatesUpdateTrigger;

// The whole creation script of a new section file, one text; a new file is
// laid out at version 3 and upgraded to 4 in the same transaction.
std::string SectionCreationScript();

// The stored schema version: 1 when there is no "version" row or it is not
// a whole number.
int ReadSectionVersion(IDB* db);

// Brings an existing file up to the current version; each step runs in its
// own transaction and a failing step is rolled back and raised.
void UpgradeSection(IDB* db);

}  // namespace slib
