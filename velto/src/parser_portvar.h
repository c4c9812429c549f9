// Opaque access of the reader to a policy's port variable table (see
// parser_portvar.cc for why the table is not named here).
#pragma once

// New table holding "any", or nullptr when memory runs out.
void* PortVarTableCreate();
// Deletes the table and its objects; accepts nullptr.
void PortVarTableRelease(void* table);
// 1 when the table holds a port variable of that name, else 0.
int PortVarTableHasName(void* table, const char* name);
// Parses `value` as a port list (or the single item any) and adds it as
// `name`; a name already present keeps its first value with a warning.
// Parse errors are fatal with the file and line.
void PortVarDefineInTable(void* table, const char* name, const char* value);
