#include "platform/print_error.h"

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

void print_last_error()
{
    const long code = errno;
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be in buf.
    const char *text = strerror_r(int(code), buf, sizeof buf);
    const std::wstring wide = QString::fromLocal8Bit(text).toStdWString();
    std::printf("err %ld: %ls\n", code, wide.c_str());
    std::fflush(stdout);
}
