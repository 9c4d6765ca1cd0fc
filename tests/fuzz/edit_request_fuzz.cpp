// Fuzz entry: bytes as the body of the editor's edit request, parsed as
// JSON (a body that is not JSON is refused before) and decoded into the
// editor's operations: a refusal must say why, and what is taken must be
// whole (at least one op, every template naming one of them).
#include "editor/requests.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const nlohmann::json body = nlohmann::json::parse(data, data + size, nullptr, false);
    if (body.is_discarded())
        return 0;
    edit_request request;
    std::string why;
    if (!request_read_edit(body, &request, &why)) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (request.ops.empty())
        std::abort();
    for (const template_request &t : request.templates)
        if (t.op >= request.ops.size() || !t.type || request.ops[t.op].kind != editor_op::insert)
            std::abort();
    return 0;
}
