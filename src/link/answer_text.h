#pragma once
// The text in which an answer crosses to the page.
//
// WebKit carries a message of up to 4 KiB in its socket and moves a larger one through a
// shared-memory file, which makes the round trip two to three times as slow. The answers the page
// polls for are lists of records that share their members (the profiles, the statuses); written as
// JSON they repeat every member's name in every record, and ten profiles come to more than 4 KiB.
// Such a list crosses as "~" followed by a JSON array: the member names once, then each record's
// values in the same order (unless a member is named "__proto__"). bridge.js rebuilds the records,
// members in their order. Every other answer crosses as its compact JSON text, which never begins
// with "~".

#include <string>

#include "core/strict_json.h"

namespace reduri {

std::string answer_text(const Json& answer);

}  // namespace reduri
