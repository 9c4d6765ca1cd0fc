// The page's requests as the editor's operations.
#pragma once

#include "editor/production.h"
#include "editor/templates.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// A section made from a template: op `op` of the request inserts it, and its
// text is made when the request is carried out (a fresh id from `id_base`).
struct template_request {
    size_t op;
    const section_template *type;
    double start;
    int layer;
    std::string id_base;
};

struct edit_request {
    std::vector<editor_op> ops;
    std::vector<template_request> templates;
    std::string gesture;   // the requests of one gesture (a key dragged) are one undo step
};

// False with the reason when the body is not a request the editor takes.
bool request_read_edit(const nlohmann::json &body, edit_request *out, std::string *why);
