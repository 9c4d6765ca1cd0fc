// Value lists and function lists: binary search trees ordered by byte-wise
// name comparison. Entries are only ever added, so value cells stay put.
#include "expr/expr.h"
#include "expr/expr_internal.h"

#include <cstring>
#include <new>

// Maps names to doubles and to host functions with their argument limits, one unbalanced tree per
// list. Both kinds of list share tree_slot, which walks to the link for a name, and tree_free,
// which takes a whole tree apart. Lookups read through that link, and additions hang a new entry
// on it. Callers get error codes rather than exceptions, and may keep the address of a value's
// cell until its list is freed.
struct value_entry {
    char *name;
    double value;
    value_entry *left, *right;
};

struct function_entry {
    char *name;
    expr_function function;
    int min_args, max_args, min_refs, max_refs;
    function_entry *left, *right;
};

// The length is passed in, so the name needs no terminator here. Letters are compared as plain
// ASCII ranges, independent of locale: "x_1" passes, "1x" fails on its first character.
bool expr_is_identifier(const char *name, size_t length)
{
    if (length == 0)
        return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0]))
        return false;
    for (size_t i = 1; i < length; i++)
        if (!letter(name[i]) && !(name[i] >= '0' && name[i] <= '9'))
            return false;
    return true;
}

namespace {

// Returns null when memory runs out. The copy belongs to the entry and is released with delete[]
// in tree_free.
char *name_copy(const char *name)
{
    size_t len = std::strlen(name);
    char *copy = new (std::nothrow) char[len + 1];
    if (copy)
        std::memcpy(copy, name, len + 1);
    return copy;
}

// The link where an entry of this name is or would be.
template <class E> E **tree_slot(E **root, const char *name)
{
    E **slot = root;
    while (*slot) {
        int c = std::strcmp(name, (*slot)->name);
        if (c == 0)
            break;
        slot = c < 0 ? &(*slot)->left : &(*slot)->right;
    }
    return slot;
}

// Rotates left children up until none is left, so that even a degenerate
// tree (names added in order) is freed without recursion.
template <class E> void tree_free(E *e)
{
    while (e) {
        if (E *l = e->left) {
            // The left child becomes the top and e its right child, with the child's old right
            // subtree moved under e, so order is kept. For c with left b with left a, two
            // rotations give the chain a, b, c, which is then freed from the front. Each rotation
            // adds one entry to that chain, so the total work stays linear.
            e->left = l->right;
            l->right = e;
            e = l;
        } else {
            E *right = e->right;
            delete[] e->name;
            delete e;
            e = right;
        }
    }
}

} // namespace

int value_list_new(value_list **out)
{
    if (!out)
        return EXPR_MISSING;
    *out = new (std::nothrow) value_list;
    return *out ? EXPR_OK : EXPR_NO_MEMORY;
}

// `initial` counts only for a new entry; an existing one keeps its value. `cell` may be null when
// only the entry's presence matters.
int value_list_cell_create(value_list *list, const char *name, double **cell, bool create, double initial)
{
    if (!list || !name)
        return EXPR_MISSING;
    value_entry **slot = tree_slot(&list->root, name);
    if (!*slot) {
        if (!create)
            return EXPR_NOT_FOUND;
        if (!expr_is_identifier(name, std::strlen(name)))
            return EXPR_NO_MEMORY;
        value_entry *e = new (std::nothrow) value_entry{name_copy(name), initial, nullptr, nullptr};
        // The entry is linked only once its name copy exists, because tree_slot passes every
        // entry's name to strcmp.
        if (!e || !e->name) {
            delete e;
            return EXPR_NO_MEMORY;
        }
        *slot = e;
    }
    if (cell)
        *cell = &(*slot)->value;
    return EXPR_OK;
}

int value_list_set(value_list *list, const char *name, double value)
{
    double *cell;
    int err = value_list_cell_create(list, name, &cell, true, value);
    // A new entry already has the value; this assignment is what updates an existing one.
    if (err == EXPR_OK)
        *cell = value;
    return err;
}

int value_list_get(const value_list *list, const char *name, double *value)
{
    if (!list || !name || !value)
        return EXPR_MISSING;
    if (!name[0])
        return EXPR_NOT_FOUND;
    // The cast only fits tree_slot's signature; the walk changes no link.
    value_entry *const *slot = tree_slot(const_cast<value_entry **>(&list->root), name);
    if (!*slot)
        return EXPR_NOT_FOUND;
    *value = (*slot)->value;
    return EXPR_OK;
}

int value_list_cell(value_list *list, const char *name, double **cell)
{
    if (!cell)
        return EXPR_MISSING;
    // A null name passes through to value_list_cell_create, which reports it as EXPR_MISSING.
    if (name && !name[0])
        return EXPR_NOT_FOUND;
    return value_list_cell_create(list, name, cell, false, 0);
}

// Every cell address handed out for this list dangles afterwards.
int value_list_free(value_list *list)
{
    if (!list)
        return EXPR_MISSING;
    tree_free(list->root);
    delete list;
    return EXPR_OK;
}

int function_list_new(function_list **out)
{
    if (!out)
        return EXPR_MISSING;
    *out = new (std::nothrow) function_list;
    return *out ? EXPR_OK : EXPR_NO_MEMORY;
}

int function_list_add(function_list *list, expr_function function, const char *name,
                      int min_args, int max_args, int min_refs, int max_refs)
{
    if (!list || !function || !name)
        return EXPR_MISSING;
    if (!expr_is_identifier(name, std::strlen(name)))
        return EXPR_NO_MEMORY;
    function_entry **slot = tree_slot(&list->root, name);
    if (!*slot) {
        function_entry *e = new (std::nothrow) function_entry{name_copy(name), nullptr, 0, 0, 0, 0, nullptr, nullptr};
        if (!e || !e->name) {
            delete e;
            return EXPR_NO_MEMORY;
        }
        *slot = e;
    }
    // Adding a name again replaces its function and limits in the same entry.
    function_entry *e = *slot;
    e->function = function;
    e->min_args = min_args;
    e->max_args = max_args;
    e->min_refs = min_refs;
    e->max_refs = max_refs;
    return EXPR_OK;
}

// Each output pointer may be null if unwanted, and none is written unless the name is found.
int function_list_find(const function_list *list, const char *name, expr_function *function,
                       int *min_args, int *max_args, int *min_refs, int *max_refs)
{
    if (!list || !name)
        return EXPR_MISSING;
    function_entry *const *slot = tree_slot(const_cast<function_entry **>(&list->root), name);
    if (!*slot)
        return EXPR_NOT_FOUND;
    const function_entry *e = *slot;
    if (function)
        *function = e->function;
    if (min_args)
        *min_args = e->min_args;
    if (max_args)
        *max_args = e->max_args;
    if (min_refs)
        *min_refs = e->min_refs;
    if (max_refs)
        *max_refs = e->max_refs;
    return EXPR_OK;
}

int function_list_free(function_list *list)
{
    if (!list)
        return EXPR_MISSING;
    tree_free(list->root);
    delete list;
    return EXPR_OK;
}
