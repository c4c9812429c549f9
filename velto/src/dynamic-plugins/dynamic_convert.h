// Conversion of library rules into the engine's own rule options.
//
// A library rule without evaluation code of its own whose options are all of
// kinds 1 to 9 becomes the options of its stub: each library record is read
// into the matching built-in option's record, shared through the option
// table and appended to the stub, behind the node that ends its option list
// (the option tree builder skips that node).  The stub is then evaluated,
// shared and fast-pattern searched like any rule.
#pragma once

#include "dynamic-plugins/velto_dynamic.h"

struct OptTreeNode;

// 1 converted (the stub's library mark is cleared), -1 not: no rule or
// stub, evaluation code of its own, an option of a kind the engine does not
// know, or a converter that failed part-way (options converted before it
// stay on the stub, whose contents are still checked and shared).
int ConvertDynamicRule(DynamicRule* rule, OptTreeNode* stub);

// The converters, by library option kind: 1 done, -1 failed (only the pcre
// converter fails, on an expression libpcre refuses).
int ConvertDynamicContent(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicPcre(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicFlowbits(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicFlow(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicAsn1(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicIsDataAt(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicHeaderCheck(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicByteTest(DynamicRule* rule, int index, OptTreeNode* stub);
int ConvertDynamicByteJump(DynamicRule* rule, int index, OptTreeNode* stub);
