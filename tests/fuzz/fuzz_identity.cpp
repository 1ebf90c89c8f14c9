// The identity block read from the reader's answer file: validity, boot-loader
// name and record, build number, and the name widened into the device text.
#include "device/device_state.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DeviceInfoBlock block;
    std::memcpy(block.bytes.data(), data, std::min(size, block.bytes.size()));
    const uint8_t *b = block.bytes.data();

    if (block.valid() != (b[0] >= 'A' && b[0] <= 'Z'))
        std::abort();
    if (block.boot_name() != (std::memcmp(b, "BOOT", 4) == 0))
        std::abort();
    if (block.has_boot_record() !=
        (std::memcmp(b + DeviceInfoBlock::kRecordOffset, "BOOT", 4) == 0))
        std::abort();
    // Eight characters of text cannot hold more than eight digits.
    const int32_t build = block.build();
    if (build > 99999999 || build < -9999999)
        std::abort();

    // The name, as the device state keeps it: at most 61 characters, each the
    // byte it came from, then a terminator.
    char16_t text[kDeviceTextUnits];
    std::memset(text, 0xAB, sizeof text);
    const size_t max_len =
        size > block.bytes.size() ? data[block.bytes.size()] : block.bytes.size();
    widen_device_text(text, b, max_len);
    size_t n = 0;
    while (n < kDeviceTextUnits && text[n] != 0)
        ++n;
    if (n > kDeviceTextMaxChars || n > max_len)
        std::abort();
    for (size_t i = 0; i < n; ++i)
        if (text[i] != char16_t(b[i]) || b[i] == 0)
            std::abort();
    if (n < kDeviceTextMaxChars && n < max_len && b[n] != 0)
        std::abort(); // stopped before the name ended
    return 0;
}
