// Listing what a container holds, without writing any file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kesto/format.hpp"
#include "kesto/member_name.hpp"
#include "kesto/outcome.hpp"
#include "platform/file.hpp"

namespace kesto {

// One directory entry as a listing shows it.
struct ListedEntry {
    std::string name;  // as stored, not yet made fit to show
    DWORD size = 0;
    DWORD offset = 0;
    NameVerdict verdict = NameVerdict::safe;  // what a break would do with the name
    bool bytes_missing = false;               // the file ends before the member does
    std::string written_as;                   // where a break removes a drive or root: the name it writes
};

// What a listing ends with: the count and total size of the entries read,
// and what a break would pass over or fail on, so that the two end alike.
struct Listing {
    bool opened = false;  // whether a container was open to list
    std::optional<FileId> container;  // the file listed
    bool whole = false;   // whether every entry of its directory was there
    unsigned entries = 0;
    std::uint64_t bytes = 0;
    Outcome outcome;
};

// Lists `kesto_name`: `opened` is called once the container is open, then
// `row` for each entry as it is read, so a listing of any length takes no
// more memory than one entry.
Listing list_kesto(LPBYTE kesto_name, const std::function<void()>& opened,
                   const std::function<void(const ListedEntry&)>& row);

}  // namespace kesto
