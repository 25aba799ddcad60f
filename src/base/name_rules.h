// The rules a stored entry name must pass before any path is built from it. The stub
// applies them to every entry it unpacks and the builder to every entry it packs, from
// this one file, so an archive the builder accepts never stops at the end user's for a
// name. Pure: the name's bytes in, a verdict out.
#pragma once

#include <stdint.h>

enum NameVerdict {
  NAME_SAFE,
  NAME_BROKEN,    // empty, or a NUL inside: a broken header rather than a name
  NAME_OUTSIDE,   // absolute, UNC, or a component Windows reads as a parent folder
  NAME_COLON,     // a colon: a drive before it, or a stream of a file (file.txt::$DATA)
  NAME_DEVICE,    // a component Windows opens as a device (CON, NUL.txt, COM1, CONIN$...)
};

// The verdict on the `length` bytes of `name`, separated by '/' or '\\'. One leading
// separator is allowed (it is dropped when the name is joined to the destination). The
// rules look only at ASCII bytes and at the superscript digits, which they take in both
// readings a name may get: UTF-8 and the ANSI code page 1252.
NameVerdict judge_entry_name(const char* name, uint32_t length);
