/*
 * Decides whether a file name would take the place of one of the launcher's own in a private
 * directory. Both sides are folded to lower case; the name is then compared with the host and
 * library names, and after those with the contract table's space-separated lists of exact names,
 * prefixes and suffixes.
 */
#include "launcher_names.h"

#include <cctype>

#include "kyx_contract.h"

namespace kc = kyx_contract;

static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether name matches a word of the space-separated list as test says.
// (No string streams: their locale set-up would cost every start.)
template <typename Test>
static bool any_of(const char* list, Test test) {
    const std::string words = list;
    // Each word runs from at to the next space or the end of the list; empty words between two
    // spaces are skipped.
    for (size_t at = 0, end; at < words.size(); at = end + 1) {
        end = words.find(' ', at);
        if (end == std::string::npos) end = words.size();
        if (end > at && test(lower(words.substr(at, end - at)))) return true;
    }
    return false;
}

bool kyx_launcher_owns(const std::string& name, const std::string& host_name, const std::string& library_name) {
    const std::string n = lower(name);
    if (n == lower(host_name) || n == lower(library_name)) return true;
    return any_of(kc::LAUNCHER_NAMES, [&](const std::string& w) { return n == w; }) ||
           any_of(kc::LAUNCHER_PREFIXES, [&](const std::string& w) { return n.compare(0, w.size(), w) == 0; }) ||
           any_of(kc::LAUNCHER_SUFFIXES, [&](const std::string& w) {
               return n.size() >= w.size() && n.compare(n.size() - w.size(), w.size(), w) == 0;
           });
}
