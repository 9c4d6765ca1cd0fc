// The slave protocol's fixed numbers, the one place both ends take them
// from: the engine's listener and every client (tessera-remote, the editor).
#pragma once

#include <cstddef>

constexpr int SLAVE_PORT = 28000;
constexpr size_t SLAVE_REQUEST_MAX = 1024;   // bytes of one request, its zero byte included
