// The fifty built-in functions and fourteen constants every engine formula
// is given.
#pragma once

#include "expr/expr.h"

constexpr int BUILTIN_CONSTANT_COUNT = 14;

// Add in table order; the first error stops and is returned.
int add_builtin_functions(function_list *list);
int add_builtin_constants(value_list *list);
