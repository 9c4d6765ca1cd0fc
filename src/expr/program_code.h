// Machine code for a single evaluation: a program's steps as straight x86-64
// code (SSE2 scalar arithmetic, built-ins and host functions called where
// the threaded code calls them, jumps where it jumps), with no dispatch
// between steps. Every step reads and writes the same places, rounds the
// same way and fails with the same code at the same step as the threaded
// code; values a later step reads are also kept in registers.
#pragma once

#include <cstddef>
#include <memory>

struct expr_program;
namespace x86 {
class code;
}

class program_code {
public:
    program_code();
    program_code(const program_code &) = delete;
    program_code &operator=(const program_code &) = delete;
    ~program_code();

    // False, leaving no code, on a machine that is not x86-64 or when the
    // memory cannot be had.
    bool build(const expr_program &p);
    bool built() const { return run_ != nullptr; }
    // As expr_code_run over the whole program.
    int run(double *result) const { return run_(result); }
    int (*entry() const)(double *) { return run_; }

private:
    std::unique_ptr<x86::code> code_;   // its memory
    int (*run_)(double *result) = nullptr;
};
