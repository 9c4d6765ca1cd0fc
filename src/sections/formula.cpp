// The engine's formula driver: compiles a section's formula with the
// built-in library and keeps the engine variables current (the time of the
// running section, the beat, the frame rate and the viewport).
#include "sections/formula.h"

#include "expr/builtins.h"
#include "gfx/video.h"
#include "core/demo.h"
#include "core/messages.h"
#include "core/section.h"
#include "platform/platform.h"
#include "sound/sound.h"

#include <algorithm>

namespace {

// The order here must match the values array in expression_set_engine_vars: index i picks the
// name, the value and the slot in engine_cells alike.
constexpr const char *engine_var_names[EXPRESSION_ENGINE_VAR_COUNT] = {
    "t", "tend", "beat", "fps", "vpWidth", "vpHeight", "rttWidth", "rttHeight",
};

// Records the step's code; on failure shows the box and reports the messages.
bool step_failed(expression *e, int code, const char *box, const char *message, const char *more = nullptr)
{
    // Each step overwrites the code, so once initExpression has run to its end this holds the
    // parse result, which expression_items_bind tests.
    e->error = code;
    if (code == EXPR_OK)
        return false;
    message_box("PROBLEM", box);
    dkernel_error(message, code);
    if (more)
        dkernel_error("%s", more);
    return true;
}

} // namespace

void initExpression(expression *e)
{
    size_t before = e->text.size();
    // Only the space character goes, tabs and line breaks stay: "a + b" shrinks from 5 characters
    // to 3, and 2 are reported. The length check below sees the shortened text, so exactly 512
    // characters raise no box.
    e->text.erase(std::remove(e->text.begin(), e->text.end(), ' '), e->text.end());
    int spaces = (int)(before - e->text.size());
    if (e->text.size() > EXPRESSION_TEXT_WARN)
        message_box("PROBLEM", "PROBLEM");
    dkernel_trace("exprevaldriver: initExpression: [%s] (%i spaces removed)", e->text.c_str(), spaces);

    if (step_failed(e, function_list_new(&e->functions), "PROBLEM1", "Function List Creation Error %d\n"))
        return;
    // The result is ignored because this failure is not fatal: setup goes on with whatever
    // functions were registered.
    step_failed(e, add_builtin_functions(e->functions), "PROBLEM2", "Function List Initialization Error %d\n",
                "Some internal functions may not be usable\n");
    if (step_failed(e, value_list_new(&e->variables), "PROBLEM3", "Variable List Creation Error %d\n")) {
        // Each failure exit frees the lists made so far and nulls their pointers. The destructor
        // frees every non-null pointer, so one left set would be freed twice.
        function_list_free(e->functions);
        e->functions = nullptr;
        return;
    }
    if (step_failed(e, value_list_new(&e->constants), "PROBLEM4", "Constant List Creation Error %d\n")) {
        function_list_free(e->functions);
        value_list_free(e->variables);
        e->functions = nullptr;
        e->variables = nullptr;
        return;
    }
    step_failed(e, add_builtin_constants(e->constants), "PROBLEM5", "Constant List Initialization Error %d\n",
                "Some internal constants may not be usable\n");
    // The compiled object is created from all three lists, so they have to exist first.
    if (step_failed(e, compiled_expression_new(e->functions, e->variables, e->constants, &e->compiled),
                    "PROBLEM6", "Expression Object Creation Error %d\n")) {
        function_list_free(e->functions);
        value_list_free(e->constants);
        value_list_free(e->variables);
        e->functions = nullptr;
        e->constants = nullptr;
        e->variables = nullptr;
        return;
    }
    // A failed compile has already released its nodes; the emptied object
    // stays so that every later evaluation reports 17.
    step_failed(e, compile_expression(e->compiled, e->text.c_str()), "PROBLEM7", "Expression Parse Error %d\n");
}

void expression_set_engine_vars(expression *e)
{
    if (!e->variables)
        return;
    const section *s = demo_state.current_section;
    // With no current section, "t" and "tend" are both 0.
    const double values[EXPRESSION_ENGINE_VAR_COUNT] = {
        s ? s->run_time : 0.0,
        s ? s->duration : 0.0,
        beat,
        demo_state.fps_value,
        (double)screen_viewport.width,
        (double)screen_viewport.height,
        (double)demo_state.gl_rttWidth,
        (double)demo_state.gl_rttHeight,
    };
    // The cells are found once; after that the values go straight in.
    for (int i = 0; i < EXPRESSION_ENGINE_VAR_COUNT; i++) {
        // Setting the name to 0 makes the entry, so that its address can be looked up. A cell that
        // could not be made stays null and is tried again on the next call.
        if (!e->engine_cells[i] && value_list_set(e->variables, engine_var_names[i], 0) == EXPR_OK)
            value_list_cell(e->variables, engine_var_names[i], &e->engine_cells[i]);
        if (e->engine_cells[i])
            *e->engine_cells[i] = values[i];
    }
}

const double *expression_output(expression *e, const char *name)
{
    // Static, so the returned pointer outlives the call. A caller given this address keeps reading
    // 0 even if the variable is made later.
    static const double never_assigned = 0;
    double *cell = nullptr;
    if (e->variables && value_list_cell(e->variables, name, &cell) == EXPR_OK && cell)
        return cell;
    return &never_assigned;
}

bool expression_mentions(expression *e, const char *name)
{
    // This looks in the variable list, not the text, so a name added by expression_variable counts
    // as mentioned too. Ask before making the cell.
    double *cell = nullptr;
    return e->variables && value_list_cell(e->variables, name, &cell) == EXPR_OK && cell;
}

double *expression_variable(expression *e, const char *name)
{
    double *cell = nullptr;
    if (!e->variables)
        return nullptr;
    // An existing cell is returned with its value untouched; only a missing one is set to 0.
    if (value_list_cell(e->variables, name, &cell) != EXPR_OK || !cell) {
        if (value_list_set(e->variables, name, 0) != EXPR_OK || value_list_cell(e->variables, name, &cell) != EXPR_OK)
            return nullptr;
    }
    return cell;
}

int expression_evaluate(expression *e)
{
    e->error = evaluate_expression(e->compiled, &e->result);
    return e->error;
}

expression::~expression()
{
    // The compiled form goes before the lists it was built from.
    if (compiled)
        compiled_expression_free(compiled);
    if (functions)
        function_list_free(functions);
    if (variables)
        value_list_free(variables);
    if (constants)
        value_list_free(constants);
}

expression_items::~expression_items()
{
    if (block)
        expr_block_free(block);
}

bool expression_items_bind(expression *e, expression_items *items, double *const *inputs, int input_count,
                           const double *const *outputs, int output_count, bool engine_vars_each_item)
{
    // Binding again replaces the old block. The null keeps the destructor off freed memory if a
    // check below returns early.
    if (items->block) {
        expr_block_free(items->block);
        items->block = nullptr;
    }
    // expression_evaluate writes the same error field, so a failed evaluation before binding also
    // ends here.
    if (!e->compiled || e->error != EXPR_OK)
        return false;
    if (expr_block_new(e->compiled, inputs, input_count, outputs, output_count, &items->block) != EXPR_OK)
        return false;
    if (engine_vars_each_item) {
        expression_set_engine_vars(e);   // (makes their cells)
        double *cells[EXPRESSION_ENGINE_VAR_COUNT];
        int count = 0;
        // Packs the cells that exist to the front: if 6 of the 8 were made, count is 6.
        for (double *cell : e->engine_cells)
            if (cell)
                cells[count++] = cell;
        // On failure the block stays in items, and the next bind or the destructor releases it.
        if (expr_block_hold(items->block, cells, count) != EXPR_OK)
            return false;
    }
    return true;
}
