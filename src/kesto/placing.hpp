// Where a file's bytes go, for builds and breaks alike: the one policy.
#pragma once

#include <optional>
#include <string>

#include "kesto/format.hpp"
#include "kesto/outcome.hpp"
#include "platform/destination.hpp"
#include "platform/locate.hpp"

namespace kesto {

// The files that are the container of a run: the one read or replaced,
// and the one being made.
struct ContainerIds {
    std::optional<FileId> old;
    std::optional<FileId> made;
    // The container must never be packed into itself, nor replaced by a member.
    bool holds(const FileId& id) const { return id == old || id == made; }
};

// Why the process may not write the file `facts` tells of, `error` said:
// read-only when no one may (or the file system takes no writes), else a
// permission this process lacks.
Reason unwritable(const FileFacts& facts, Error error);

// Which question a member's placing asks first: whether something stands
// at the name, or to create a file there. A break over its own earlier
// output finds every name taken, one into a new directory none: the last
// answer is the best guess for the next.
struct NameGuess {
    bool taken = false;
};

// No one reads the cached pages of the file `id` at `name` once it is
// replaced: given back first, they are the pages its replacement is
// written into, which cost less than memory the system has long had free
// (that a virtual machine hands back to its host).
void forget_replaced(const File& dir, const char* name, const FileId& id);

// A member's file at `leaf` in `dir`: a new file where the name is free,
// else a staged file that replaces what stands there once whole. Passed
// over (as `stored`, with the reason) where it may not be replaced.
Step<Destination> member_destination(const File& dir, const std::string& leaf, const std::string& stored,
                                     const ContainerIds& container, NameGuess& guess);

// The new container at `leaf` in `dir`, where `existing` stands (or
// nothing): staged, so that a failed build leaves nothing behind, and forced
// to disk when it replaces a container. Where nothing can be made beside the
// name, an existing container is written where it stands.
Step<Destination> container_destination(const File& dir, const std::string& leaf, LPBYTE kesto_name,
                                        const std::optional<FileFacts>& existing);

// Where a file the run writes (a container, a list) is to go: the directory
// of the file `name` leads to (through any links, which stay) and that
// file's own name there; refused where that file may not be written.
Step<Location> locate_destination(LPBYTE name);

// The file written whole to `out` takes its place at `name`: what went
// wrong is said, `left` where the old file or nothing stays.
Outcome put_in_place(Destination& out, const std::string& name, Reason left);

// What a failed build leaves at the container's name: the old container,
// kept or (written where it stood) incomplete, or nothing at all.
Reason container_left(bool replacing, bool in_place);

// What a destination's finish (with `error`) means for the file at `name`,
// and what it may have left under a hidden name.
Outcome finished(const Destination& out, Error error, const std::string& name);

// The hidden names the run's commits left behind, each said: the run fails.
Outcome leftovers_said();

}  // namespace kesto
