// What is damaged in a packed file: a kind from the contract table and what
// it names (a record, a member, a carried part). Stages hand it on as it is;
// it is put into words only where it is told.
#pragma once

#include <string>
#include <utility>

#include "kyx_contract.h"

struct kyx_damage {
    kyx_contract::damage kind = kyx_contract::damage::none;
    std::string subject;

    kyx_damage() = default;
    kyx_damage(kyx_contract::damage found, std::string what = {}) : kind(found), subject(std::move(what)) {}

    explicit operator bool() const { return kind != kyx_contract::damage::none; }
};

// Its wording from the table, with what it names filled in.
std::string kyx_damage_text(const kyx_damage& damage);
