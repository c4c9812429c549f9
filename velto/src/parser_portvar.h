// The reader's access to a policy's port variable table: `portvar`
// definitions with the messages of the configuration language.
#pragma once

#include "kvutil/port_var.h"

// New table holding "any", or nullptr when memory runs out.
PortVarTable* PortVarTableCreate();
// Deletes the table and its objects; accepts nullptr.
void PortVarTableRelease(PortVarTable* table);
// 1 when the table holds a port variable of that name, else 0.
int PortVarTableHasName(PortVarTable* table, const char* name);
// Parses `value` as a port list (or the single item any) and adds it as
// `name`; a name already present keeps its first value with a warning.
// Parse errors are fatal with the file and line.
void PortVarDefineInTable(PortVarTable* table, const char* name, const char* value);
