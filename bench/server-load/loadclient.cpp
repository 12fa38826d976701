/*
 * Writes sender, sequence and send time into a message text and reads them back from it, so the
 * text alone identifies a message; client names are made here too.
 */
#include "loadclient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string MessageText(int sender, std::uint32_t sequence, std::int64_t sentNs, int size) {
    char head[64];
    const int n = std::snprintf(head, sizeof head, "m%d_%x_%llx_", sender, sequence,
                                static_cast<unsigned long long>(sentNs));
    std::string text(head, std::size_t(n));
    // size is a minimum: a header already longer goes out whole, never cut.
    if (int(text.size()) < size)
        text.append(std::size_t(size) - text.size(), 'x');
    return text;
}

bool ParseMessageText(const char* text, std::size_t length, int* sender, std::uint32_t* sequence,
                      std::int64_t* sentNs) {
    if (length < 8 || text[0] != 'm')
        return false;
    char buffer[64];
    // The copy adds the terminator strtol needs; 63 characters suffice, as a header takes at most
    // 39.
    const std::size_t n = length < sizeof buffer - 1 ? length : sizeof buffer - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    char* end = nullptr;
    const long s = std::strtol(buffer + 1, &end, 10);
    if (*end != '_')
        return false;
    const unsigned long q = std::strtoul(end + 1, &end, 16);
    if (*end != '_')
        return false;
    const unsigned long long t = std::strtoull(end + 1, &end, 16);
    if (*end != '_')
        return false;
    *sender = int(s);
    *sequence = std::uint32_t(q);
    *sentNs = std::int64_t(t);
    return true;
}

// Five digits at least: prefix "lu" and index 7 give "lu00007".
std::string ClientName(const std::string& prefix, int index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%05d", index);
    return prefix + buffer;
}
