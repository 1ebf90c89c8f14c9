#pragma once

// Shapes of the dumper-entry operations that the worker threads call. The
// threads own none of them and test each for null before use.

// Prepares the reader; returns the chunk size in bytes (update: image size),
// 0 when the reader could not be prepared.
using JobInitFunction = int (*)();
// Reads len bytes at addr into dst; 0 when the reader could not deliver.
using JobReadFunction = int (*)(int addr, void *dst, int len);
// Writes len bytes from src at addr; nonzero on success.
using JobWriteFunction = int (*)(int addr, const void *src, int len);
// flash_op / update_op: (offset, source or null, length or kind).
using JobOpFunction = int (*)(int addr, const void *src, int len);
