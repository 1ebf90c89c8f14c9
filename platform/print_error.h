#pragma once

// Prints the calling thread's last system error (errno) to standard output
// as "err <code>: <text>\n".
void print_last_error();
