// The evaluator's flat form of a compiled tree: a list of instructions over
// pointers to doubles (variable cells, constants and temporaries), run by
// one loop. Built-in operators and functions become their own instructions,
// lazy functions ("if", "select", "for", "many") become jumps, constant
// sub-trees are folded, and any host function is called through its node.
// Running it allocates nothing and looks up no name.
#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "expr/program.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <vector>

// Turns a compiled tree into runnable steps, in stages that rely on their order. The lowering walk
// appends instructions and takes every constant and temporary from one fixed slot array; fuse then
// joins neighbouring steps and renumbers the jumps; expr_program_build closes the list with
// OP_END, resolves kernel argument pointers and, where it can, adds a one-step routine and machine
// code. expr_code_run interprets the same list. Instructions hold raw pointers to variable cells,
// slots and host-call nodes, so the tree and the variable list must outlive the program. An error
// ends a run at once, and cells written by earlier steps keep their new values.
bool expr_machine_code = true;

namespace {

// Counts the node itself and everything below it through value arguments or the assigned node.
// Reference cells are plain pointers rather than nodes, so they add nothing. expr_program_build
// sizes the slot array from this number.
int node_count(const expression_node *n)
{
    int count = 1;
    if (n->kind == NODE_FUNCTION)
        for (int i = 0; i < n->arg_count; i++)
            count += node_count(&n->args[i]);
    else if (n->kind == NODE_ASSIGNMENT)
        count += node_count(&n->args[0]);
    return count;
}

bool is_operator(expr_function f)
{
    return f == op_add || f == op_sub || f == op_mul || f == op_div || f == op_neg || f == op_statements;
}

// Whether evaluating the node may change a variable.
bool node_writes(const expression_node *n)
{
    if (n->kind == NODE_ASSIGNMENT)
        return true;
    if (n->kind != NODE_FUNCTION)
        return false;
    if (!is_operator(n->function) && !builtin_find(n->function))
        return true;   // a host function may write through its references
    // Operators and built-ins are taken to write nothing themselves, so the answer depends on
    // their arguments: an assignment nested at any depth makes the whole node count as writing.
    for (int i = 0; i < n->arg_count; i++)
        if (node_writes(&n->args[i]))
            return true;
    return false;
}

// Walks the tree bottom-up and appends instructions to p. Each lower call reports through `out`
// where the value will be found at run time: a variable's own cell, a constant slot or a
// temporary. A `dst` is a wish that some nodes ignore (host calls and loops choose their own
// temporary), so a caller that needs the value in one place must follow up with place. Slots are
// handed out once and never reused, which lets fuse judge a temporary by counting its readers and
// writers.
struct lowering {
    expr_program *p;
    int slot_count;
    int used = 0;

    double *slot()
    {
        // The slot count is an upper bound worked out from the tree; running
        // past it would be a fault of this file, reported as exhaustion.
        if (used >= slot_count)
            throw std::bad_alloc();
        return &p->slots[used++];
    }

    // The value is stored while the program is being built, and no instruction takes a constant
    // slot as its destination, so it holds for every later run.
    const double *constant(double v)
    {
        double *s = slot();
        *s = v;
        p->slot_constant[s - p->slots.get()] = true;
        return s;
    }

    // Variable cells lie outside the slot array, so the range test alone tells them apart; a null
    // operand fails it too. A cell is therefore neither constant nor temporary.
    bool is_constant(const double *x) const
    {
        const double *base = p->slots.get();
        return x >= base && x < base + slot_count && p->slot_constant[x - base];
    }

    bool is_temporary(const double *x) const
    {
        const double *base = p->slots.get();
        return x >= base && x < base + slot_count && !p->slot_constant[x - base];
    }

    // Keeps kernel_arg_offset in step with code, one entry per instruction, with -1 meaning no
    // argument list. The result is an index rather than a pointer because a later push_back may
    // move the instructions.
    size_t emit(op_code op, double *dst, const double *a = nullptr, const double *b = nullptr)
    {
        instruction ins{};
        ins.op = op;
        ins.dst = dst;
        ins.a = a;
        ins.b = b;
        p->code.push_back(ins);
        p->kernel_arg_offset.push_back(-1);
        return p->code.size() - 1;
    }

    // Points a forward jump at the instruction that will be emitted next, so call it exactly when
    // the target position is reached. If nothing follows, the target equals the code size, which
    // is where OP_END will land.
    void patch(size_t at) { p->code[at].n = (int32_t)p->code.size(); }

    // `dst` is where a result is wanted; null lets the node choose.
    double *target(double *dst) { return dst ? dst : slot(); }

    // Puts x into dst (when asked for a place) and returns where the value is.
    const double *place(const double *x, double *dst)
    {
        if (!dst || dst == x)
            return x;
        emit(OP_MOV, dst, x);
        return dst;
    }

    // A variable read before a later sibling that may change it is copied
    // first, so the operands see the values the tree evaluation would see.
    int operands(expression_node *args, int n, const double **out)
    {
        // With a = 2, the sum a + (a = 5) becomes: copy a to a temporary, write 5 to a, add the
        // temporary and a, giving 7. Without the copy both operands would read the cell after the
        // write and give 10. Constants and temporaries need no copy, since a sibling's code writes
        // only variables and slots of its own.
        for (int i = 0; i < n; i++) {
            if (int err = lower(&args[i], nullptr, &out[i]))
                return err;
            if (is_constant(out[i]) || is_temporary(out[i]))
                continue;
            for (int j = i + 1; j < n; j++)
                if (node_writes(&args[j])) {
                    double *copy = slot();
                    emit(OP_MOV, copy, out[i]);
                    out[i] = copy;
                    break;
                }
        }
        return EXPR_OK;
    }

    int arith(op_code op, expression_node *node, double *dst, const double **out)
    {
        int n = op == OP_NEG ? 1 : 2;
        if (node->arg_count != n)
            return lower_call(node, dst, out);
        const double *v[2];
        if (int err = operands(node->args, n, v))
            return err;
        // Folding works upwards because operands are lowered first: in (1 + 2) * x the sum is
        // already the constant 3 when the product is reached, so a single OP_MUL remains.
        if (is_constant(v[0]) && (n == 1 || is_constant(v[1]))) {
            double a = *v[0], b = n == 2 ? *v[1] : 0, r;
            switch (op) {
            case OP_ADD: r = a + b; break;
            case OP_SUB: r = a - b; break;
            case OP_MUL: r = a * b; break;
            case OP_NEG: r = -a; break;
            default:
                if (b == 0)
                    goto emit_it;   // the division error belongs to evaluation
                r = a / b;
                break;
            }
            *out = place(constant(r), dst);
            return EXPR_OK;
        }
    emit_it:
        double *d = target(dst);
        emit(op, d, v[0], n == 2 ? v[1] : nullptr);
        *out = d;
        return EXPR_OK;
    }

    // The arguments are not lowered here: the instruction keeps the node, and the function
    // evaluates them itself when it is called. That is why the wanted destination is ignored and
    // the caller has to move the result.
    int lower_call(expression_node *node, double *, const double **out)
    {
        // Host functions may write their result place before they finish, so
        // they always get a temporary of their own.
        double *d = slot();
        size_t at = emit(OP_CALL, d);
        p->code[at].node = node;
        *out = d;
        return EXPR_OK;
    }

    int builtin(const builtin_function *bf, expression_node *node, double *dst, const double **out)
    {
        int n = node->arg_count;
        // A call with reference cells or an argument count outside the table's range goes through
        // its callback instead, because the code below indexes arguments on the strength of these
        // limits.
        if (node->ref_count != 0 || n < bf->min_args || (bf->max_args >= 0 && n > bf->max_args))
            return lower_call(node, dst, out);
        switch (bf->shape) {
        case SHAPE_IF: return lower_if(node, dst, out);
        case SHAPE_SELECT: return lower_select(node, dst, out);
        case SHAPE_FOR: return lower_for(node, out);
        case SHAPE_MANY: return lower_many(node, dst, out);
        default: break;
        }

        std::vector<const double *> v((size_t)n);
        if (int err = operands(node->args, n, v.data()))
            return err;
        bool all_constant = bf->pure;
        for (const double *x : v)
            all_constant = all_constant && is_constant(x);
        if (all_constant) {
            double r;
            if (fold(bf, v, &r)) {
                *out = place(constant(r), dst);
                return EXPR_OK;
            }
        }
        double *d = target(dst);
        switch (bf->shape) {
        case SHAPE_UNARY:
        case SHAPE_UNARY_ERRNO: {
            size_t at = emit(bf->shape == SHAPE_UNARY ? OP_F1 : OP_F1E, d, v[0]);
            p->code[at].f1 = bf->f1;
            break;
        }
        case SHAPE_BINARY:
        case SHAPE_BINARY_ERRNO: {
            size_t at = emit(bf->shape == SHAPE_BINARY ? OP_F2 : OP_F2E, d, v[0], v[1]);
            p->code[at].f2 = bf->f2;
            break;
        }
        default: {
            size_t at = emit(OP_KERNEL, d);
            p->code[at].kernel = bf->kernel;
            p->code[at].n = n;
            // Only the offset is noted for now: arg_table may still grow and move, so a pointer
            // taken here could dangle. expr_program_build fills in `args` once the table is
            // complete.
            p->kernel_arg_offset[at] = (int32_t)p->arg_table.size();
            p->arg_table.insert(p->arg_table.end(), v.begin(), v.end());
            break;
        }
        }
        *out = d;
        return EXPR_OK;
    }

    // Works a pure function out now; false when it reports an error, which
    // then stays for evaluation to report.
    static bool fold(const builtin_function *bf, const std::vector<const double *> &v, double *r)
    {
        errno = 0;
        switch (bf->shape) {
        case SHAPE_UNARY: *r = bf->f1(*v[0]); return true;
        case SHAPE_UNARY_ERRNO: *r = bf->f1(*v[0]); return errno == 0;
        case SHAPE_BINARY: *r = bf->f2(*v[0], *v[1]); return true;
        case SHAPE_BINARY_ERRNO: *r = bf->f2(*v[0], *v[1]); return errno == 0;
        case SHAPE_KERNEL: return bf->kernel(v.data(), (int)v.size(), r) == EXPR_OK;
        default: return false;
        }
    }

    // Evaluates a branch into d.
    int branch(expression_node *node, double *d)
    {
        const double *v;
        if (int err = lower(node, d, &v))
            return err;
        // Emits a move only if the node left its value elsewhere, such as in a variable cell or a
        // host call's temporary. Both ways through a conditional must end with the value in the
        // same d.
        place(v, d);
        return EXPR_OK;
    }

    // Lays out condition, OP_JZ to the second branch, first branch, OP_JMP to the end, second
    // branch. A NaN condition is not equal to 0 and so takes the first branch. Since both branches
    // write d, a temporary used here has two writers and fuse leaves it alone.
    int lower_if(expression_node *node, double *dst, const double **out)
    {
        const double *c;
        if (int err = lower(&node->args[0], nullptr, &c))
            return err;
        double *d = target(dst);
        size_t jz = emit(OP_JZ, nullptr, c);
        if (int err = branch(&node->args[1], d))
            return err;
        size_t jmp = emit(OP_JMP, nullptr);
        patch(jz);
        if (int err = branch(&node->args[2], d))
            return err;
        patch(jmp);
        *out = d;
        return EXPR_OK;
    }

    int lower_select(expression_node *node, double *dst, const double **out)
    {
        const double *c;
        if (int err = lower(&node->args[0], nullptr, &c))
            return err;
        double *d = target(dst);
        size_t jl = emit(OP_JLTZ, nullptr, c);
        size_t je = emit(OP_JEQZ, nullptr, c);
        size_t jg = emit(OP_JGTZ, nullptr, c);
        // Reached only when none of the three tests jumped, which means the selector is NaN; the
        // result is then NaN and no choice is evaluated.
        emit(OP_MOV, d, constant(std::numeric_limits<double>::quiet_NaN()));
        size_t ends[3];
        ends[0] = emit(OP_JMP, nullptr);
        // The order matches the jumps: negative, zero, positive. Without a fourth argument,
        // args[2] serves both zero and positive, and its code is emitted once for each.
        expression_node *choices[3] = {&node->args[1], &node->args[2],
                                       &node->args[node->arg_count == 4 ? 3 : 2]};
        size_t jumps[3] = {jl, je, jg};
        for (int i = 0; i < 3; i++) {
            patch(jumps[i]);
            if (int err = branch(choices[i], d))
                return err;
            if (i < 2)
                ends[i + 1] = emit(OP_JMP, nullptr);
        }
        for (size_t e : ends)
            patch(e);
        *out = d;
        return EXPR_OK;
    }

    // The loop's value lives in its own temporary: an assignment of the loop
    // must not see its target change while the body still runs.
    int lower_for(expression_node *node, const double **out)
    {
        // Argument 0 runs once, argument 1 is the condition tested before every round, argument 2
        // is the step, and the rest form the body. The step is emitted after the body although it
        // precedes it in the argument list.
        const double *ignored;
        if (int err = lower(&node->args[0], nullptr, &ignored))
            return err;
        double *d = slot();
        emit(OP_MOV, d, constant(0));
        size_t top = p->code.size();
        const double *c;
        if (int err = lower(&node->args[1], nullptr, &c))
            return err;
        size_t jz = emit(OP_JZ, nullptr, c);
        // Only the last body argument sets the loop's value. With i = 0, condition 3 - i, step i =
        // i + 1 and body s = s + i from s = 0, the rounds see i as 0, 1 and 2 and the value is 3;
        // if the condition is 0 at the start, the value stays 0.
        for (int i = 3; i < node->arg_count; i++) {
            if (i + 1 == node->arg_count) {
                if (int err = branch(&node->args[i], d))
                    return err;
            } else if (int err = lower(&node->args[i], nullptr, &ignored)) {
                return err;
            }
        }
        if (int err = lower(&node->args[2], nullptr, &ignored))
            return err;
        size_t back = emit(OP_JMP, nullptr);
        p->code[back].n = (int32_t)top;
        patch(jz);
        *out = d;
        return EXPR_OK;
    }

    int lower_many(expression_node *node, double *dst, const double **out)
    {
        const double *v = nullptr;
        // Every argument is evaluated in order for its effects, but only the last is offered dst,
        // as its value is the one passed on.
        for (int i = 0; i < node->arg_count; i++)
            if (int err = lower(&node->args[i], i + 1 == node->arg_count ? dst : nullptr, &v))
                return err;
        *out = v;
        return EXPR_OK;
    }

    int lower(expression_node *node, double *dst, const double **out)
    {
        switch (node->kind) {
        case NODE_VALUE:
            *out = place(constant(node->value), dst);
            return EXPR_OK;
        case NODE_VARIABLE:
            *out = place(node->cell, dst);
            return EXPR_OK;
        case NODE_ASSIGNMENT: {
            const double *v;
            // Offering the cell as destination lets a = b + c become one OP_ADD straight into a.
            // The place call after it emits a move only when the value ended up somewhere else.
            if (int err = lower(&node->args[0], node->cell, &v))
                return err;
            place(v, node->cell);
            *out = place(node->cell, dst);
            return EXPR_OK;
        }
        case NODE_FUNCTION:
            break;
        default:
            return EXPR_INTERNAL;
        }
        expr_function f = node->function;
        if (f == op_add) return arith(OP_ADD, node, dst, out);
        if (f == op_sub) return arith(OP_SUB, node, dst, out);
        if (f == op_mul) return arith(OP_MUL, node, dst, out);
        if (f == op_div) return arith(OP_DIV, node, dst, out);
        if (f == op_neg) return arith(OP_NEG, node, dst, out);
        if (const builtin_function *bf = builtin_find(f))
            return builtin(bf, node, dst, out);
        return lower_call(node, dst, out);
    }
};

bool is_jump(op_code op) { return op == OP_JMP || op == OP_JZ || op == OP_JLTZ || op == OP_JEQZ || op == OP_JGTZ; }

// The fused form of producer `first` feeding `second` through its operand
// `via`; OP_COUNT when the pair has none.
op_code fused_op(const instruction &first, const instruction &second, const double *via, const double **other)
{
    // The temporary must be exactly one of the two operands. Its side matters for subtraction,
    // where a * b - c and c - a * b need different operations, and for division, which is fused
    // only when the temporary is the numerator.
    bool in_a = second.a == via, in_b = second.b == via;
    if (in_a == in_b)
        return OP_COUNT;
    *other = in_a ? second.b : second.a;
    switch (first.op) {
    case OP_MUL:
        if (second.op == OP_ADD) return OP_MULADD;
        if (second.op == OP_SUB) return in_a ? OP_MULSUB : OP_RMULSUB;
        if (second.op == OP_F1) return OP_MULF1;
        return OP_COUNT;
    case OP_ADD:
    case OP_SUB: {
        bool add = first.op == OP_ADD;
        if (second.op == OP_MUL) return add ? OP_ADDMUL : OP_SUBMUL;
        if (second.op == OP_DIV && in_a) return add ? OP_ADDDIV : OP_SUBDIV;
        return OP_COUNT;
    }
    case OP_F1:
        return second.op == OP_MUL ? OP_F1MUL : OP_COUNT;
    default:
        return OP_COUNT;
    }
}

// Joins an arithmetic instruction with the next one when that is the only
// reader of its temporary, saving a dispatch and a store. Jump targets are
// never joined across.
void fuse(expr_program *p, const lowering &lw)
{
    std::vector<instruction> &code = p->code;
    const size_t n = code.size();
    // One entry more than there are instructions, because a jump may point just past the last one,
    // where OP_END is added later.
    std::vector<bool> target(n + 1, false);
    for (const instruction &ins : code)
        if (is_jump(ins.op))
            target[(size_t)ins.n] = true;
    // Readers and writers of each temporary, counted once.
    std::vector<int> reads((size_t)lw.slot_count, 0), writes((size_t)lw.slot_count, 0);
    auto count = [&](std::vector<int> &counts, const double *x) {
        if (lw.is_temporary(x))
            counts[(size_t)(x - p->slots.get())]++;
    };
    // The final value is read after the last step, by no instruction. Counting it as a reader
    // stops fuse from removing a temporary that is the program's result.
    count(reads, p->result);
    for (const instruction &ins : code) {
        count(reads, ins.a);
        count(reads, ins.b);
        count(reads, ins.c);
        count(writes, ins.dst);
    }
    // Kernel arguments live in this table and not in a, b or c, so their reads would otherwise be
    // missed and a temporary could vanish while a kernel still needs it.
    for (const double *arg : p->arg_table)
        count(reads, arg);
    auto single_use = [&](const double *x) {
        size_t k = (size_t)(x - p->slots.get());
        return reads[k] == 1 && writes[k] == 1;
    };

    std::vector<instruction> out;
    std::vector<int32_t> out_offsets;
    std::vector<int32_t> moved(n + 1);
    for (size_t i = 0; i < n; i++) {
        moved[i] = (int32_t)out.size();
        const instruction &first = code[i];
        const double *other = nullptr;
        // Fusing drops the write to the temporary, so nothing else may read or write it, and no
        // jump may land on the second step, which would then run without the first. For a * b + c,
        // OP_MUL into t and OP_ADD of t and c become one OP_MULADD.
        if (i + 1 < n && !target[i + 1] && lw.is_temporary(first.dst) && single_use(first.dst)) {
            const instruction &second = code[i + 1];
            op_code op = fused_op(first, second, first.dst, &other);
            if (op != OP_COUNT) {
                instruction f = second;
                f.op = op;
                f.a = first.a;
                f.b = first.op == OP_F1 ? nullptr : first.b;
                f.c = other;
                if (op == OP_MULF1 || op == OP_F1MUL)
                    f.f1 = op == OP_MULF1 ? second.f1 : first.f1;
                out.push_back(f);
                out_offsets.push_back(-1);
                // Both old positions now map to the fused instruction, and ++i skips the second
                // one. A fused step is not tried again with its successor, so joins stay pairs.
                moved[++i] = (int32_t)out.size() - 1;
                continue;
            }
        }
        out.push_back(first);
        out_offsets.push_back(p->kernel_arg_offset[i]);
    }
    moved[n] = (int32_t)out.size();
    for (instruction &ins : out)
        if (is_jump(ins.op))
            ins.n = moved[(size_t)ins.n];
    code.swap(out);
    p->kernel_arg_offset.swap(out_offsets);
}

} // namespace

namespace {

// One step of a program that has only it, as the threaded code would run
// it: the step's place written, then the result read from its place.
template <op_code OP> int quick_step(const instruction *ip, const double *result_place, double *result)
{
    double v;
    if constexpr (OP == OP_MOV) v = *ip->a;
    else if constexpr (OP == OP_ADD) v = *ip->a + *ip->b;
    else if constexpr (OP == OP_SUB) v = *ip->a - *ip->b;
    else if constexpr (OP == OP_MUL) v = *ip->a * *ip->b;
    else if constexpr (OP == OP_NEG) v = -*ip->a;
    else if constexpr (OP == OP_F1) v = ip->f1(*ip->a);
    else if constexpr (OP == OP_MULADD) { const double m = *ip->a * *ip->b; v = m + *ip->c; }
    else if constexpr (OP == OP_MULSUB) { const double m = *ip->a * *ip->b; v = m - *ip->c; }
    else if constexpr (OP == OP_RMULSUB) { const double m = *ip->a * *ip->b; v = *ip->c - m; }
    else if constexpr (OP == OP_ADDMUL) { const double m = *ip->a + *ip->b; v = m * *ip->c; }
    else if constexpr (OP == OP_SUBMUL) { const double m = *ip->a - *ip->b; v = m * *ip->c; }
    else if constexpr (OP == OP_MULF1) v = ip->f1(*ip->a * *ip->b);
    else v = ip->f1(*ip->a) * *ip->c;   // OP_F1MUL
    *ip->dst = v;
    *result = result_place ? *result_place : 0;
    return EXPR_OK;
}

using quick_run = int (*)(const instruction *, const double *, double *);

quick_run quick_of(const std::vector<instruction> &code)
{
    // Only a single step followed by OP_END qualifies, counted after fusing, so a * b + c still
    // gets a quick routine although it was lowered to two steps.
    if (code.size() != 2 || code[1].op != OP_END)
        return nullptr;
    switch (code[0].op) {
    case OP_MOV: return quick_step<OP_MOV>;
    case OP_ADD: return quick_step<OP_ADD>;
    case OP_SUB: return quick_step<OP_SUB>;
    case OP_MUL: return quick_step<OP_MUL>;
    case OP_NEG: return quick_step<OP_NEG>;
    case OP_F1: return quick_step<OP_F1>;
    case OP_MULADD: return quick_step<OP_MULADD>;
    case OP_MULSUB: return quick_step<OP_MULSUB>;
    case OP_RMULSUB: return quick_step<OP_RMULSUB>;
    case OP_ADDMUL: return quick_step<OP_ADDMUL>;
    case OP_SUBMUL: return quick_step<OP_SUBMUL>;
    case OP_MULF1: return quick_step<OP_MULF1>;
    case OP_F1MUL: return quick_step<OP_F1MUL>;
    default: return nullptr;   // steps that can fail, jump or call keep the threaded code
    }
}

} // namespace

int expr_program_build(compiled_expression *expr)
{
    expression_node *root = expr->root;
    std::unique_ptr<expr_program> p(new (std::nothrow) expr_program);
    if (!p)
        return EXPR_NO_MEMORY;
    p->expr = expr;
    // Every node needs at most one constant or temporary, a copy of a
    // variable, and a spare for select's NaN or for's 0.
    int slots = 3 * node_count(root) + 4;
    try {
        p->slots.reset(new double[slots]());
        p->slot_constant.reset(new bool[slots]());
        lowering lw{p.get(), slots};
        const double *last = nullptr;
        // Statements are lowered one after another with no wanted destination, and the last one's
        // place becomes the program's result. With no statements `last` stays null, which the run
        // functions report as 0.
        for (int i = 0; i < root->arg_count; i++) {
            if (int err = lw.lower(&root->args[i], nullptr, &last))
                return err;
        }
        p->result = last;
        p->slot_count = slots;
        fuse(p.get(), lw);
        // Must come after fuse, which maps jumps to the end onto the index this instruction takes.
        lw.emit(OP_END, nullptr);
        // Safe to take addresses only now: the table no longer grows, and fuse has moved each
        // offset along with its instruction.
        for (size_t i = 0; i < p->code.size(); i++)
            if (p->kernel_arg_offset[i] >= 0)
                p->code[i].args = p->arg_table.data() + p->kernel_arg_offset[i];
        p->quick = quick_of(p->code);
        if (expr_machine_code) {
            auto machine = std::make_unique<program_code>();
            if (machine->build(*p))
                p->machine = std::move(machine);
        }
    } catch (const std::bad_alloc &) {
        return EXPR_NO_MEMORY;
    }
    // expr is changed only here, after every stage has succeeded; on an early return the
    // unique_ptr releases the unfinished program. A null entry means that no machine code was
    // made.
    expr->machine = p->machine ? p->machine->entry() : nullptr;
    expr->program = p.release();
    return EXPR_OK;
}

void expr_program_free(expr_program *program)
{
    delete program;
}

// Threaded dispatch: each instruction jumps straight to the next one's code.
int expr_code_run(const instruction *code, compiled_expression *expr, const double *result_place, double *result)
{
    // Indexed by op_code, so the order must match the enumeration exactly; a new operation needs
    // its label at the same position.
    static const void *const labels[OP_COUNT] = {
        &&op_end, &&op_mov, &&op_add, &&op_sub, &&op_mul, &&op_div, &&op_neg,
        &&op_f1, &&op_f1e, &&op_f2, &&op_f2e, &&op_kernel, &&op_call,
        &&op_jmp, &&op_jz, &&op_jltz, &&op_jeqz, &&op_jgtz,
        &&op_muladd, &&op_mulsub, &&op_rmulsub, &&op_addmul, &&op_submul, &&op_adddiv, &&op_subdiv,
        &&op_mulf1, &&op_f1mul,
    };
    const instruction *ip = code;
#define NEXT goto *labels[(++ip)->op]
#define JUMP goto *labels[(ip = code + ip->n)->op]
    goto *labels[ip->op];

// The only place that writes *result, so a run that stops with an error leaves the caller's value
// as it was.
op_end:
    *result = result_place ? *result_place : 0;
    return EXPR_OK;
op_mov:
    *ip->dst = *ip->a;
    NEXT;
op_add:
    *ip->dst = *ip->a + *ip->b;
    NEXT;
op_sub:
    *ip->dst = *ip->a - *ip->b;
    NEXT;
op_mul:
    *ip->dst = *ip->a * *ip->b;
    NEXT;
op_div: {
    // Tested before the store, so a failed division leaves its destination untouched. Negative
    // zero also compares equal to 0 and is reported, while a NaN divisor passes and yields NaN.
    double b = *ip->b;
    if (b == 0)
        return EXPR_DIVISION_BY_ZERO;
    *ip->dst = *ip->a / b;
    NEXT;
}
op_neg:
    *ip->dst = -*ip->a;
    NEXT;
op_f1:
    *ip->dst = ip->f1(*ip->a);
    NEXT;
op_f1e: {
    // Library functions set errno on an error but do not clear it on success, so an old value
    // would be taken for a failure of this call.
    errno = 0;
    double v = ip->f1(*ip->a);
    if (errno)
        return EXPR_MATH;
    *ip->dst = v;
    NEXT;
}
op_f2:
    *ip->dst = ip->f2(*ip->a, *ip->b);
    NEXT;
op_f2e: {
    errno = 0;
    double v = ip->f2(*ip->a, *ip->b);
    if (errno)
        return EXPR_MATH;
    *ip->dst = v;
    NEXT;
}
// The kernel writes straight into dst, which can be the cell of one of its own arguments when a
// variable is assigned a function of itself.
op_kernel:
    if (int err = ip->kernel(ip->args, ip->n, ip->dst))
        return err;
    NEXT;
op_call: {
    expression_node *n = ip->node;
    if (!n->function)
        return EXPR_INTERNAL;
    if (int err = n->function(expr, n->args, n->arg_count, n->refs, n->ref_count, ip->dst))
        return err;
    NEXT;
}
op_jmp:
    JUMP;
// The jump operand is an absolute index into code, not a distance, so forward and backward jumps
// work alike.
op_jz:
    if (*ip->a == 0)
        JUMP;
    NEXT;
op_jltz:
    if (*ip->a < 0)
        JUMP;
    NEXT;
op_jeqz:
    if (*ip->a == 0)
        JUMP;
    NEXT;
op_jgtz:
    if (*ip->a > 0)
        JUMP;
    NEXT;
op_muladd: {
    double m = *ip->a * *ip->b;
    *ip->dst = m + *ip->c;
    NEXT;
}
op_mulsub: {
    double m = *ip->a * *ip->b;
    *ip->dst = m - *ip->c;
    NEXT;
}
op_rmulsub: {
    double m = *ip->a * *ip->b;
    *ip->dst = *ip->c - m;
    NEXT;
}
op_addmul: {
    double s = *ip->a + *ip->b;
    *ip->dst = s * *ip->c;
    NEXT;
}
op_submul: {
    double s = *ip->a - *ip->b;
    *ip->dst = s * *ip->c;
    NEXT;
}
// The sum cannot fail, so checking the divisor after it reports the same error as the two separate
// steps would.
op_adddiv: {
    double s = *ip->a + *ip->b, d = *ip->c;
    if (d == 0)
        return EXPR_DIVISION_BY_ZERO;
    *ip->dst = s / d;
    NEXT;
}
op_subdiv: {
    double s = *ip->a - *ip->b, d = *ip->c;
    if (d == 0)
        return EXPR_DIVISION_BY_ZERO;
    *ip->dst = s / d;
    NEXT;
}
op_mulf1:
    *ip->dst = ip->f1(*ip->a * *ip->b);
    NEXT;
op_f1mul:
    *ip->dst = ip->f1(*ip->a) * *ip->c;
    NEXT;
#undef NEXT
#undef JUMP
}
