/*
 * Puts a damage kind into words, filling its first "%s" with the subject.
 */
#include "damage.h"

std::string kyx_damage_text(const kyx_damage& damage) {
    std::string text = kyx_contract::damage_wording(damage.kind);
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, damage.subject);
    return text;
}
