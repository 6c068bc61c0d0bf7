// The one failure vocabulary of the platform: every call that can fail says
// why in these words, whatever system error lies beneath.
#pragma once

#include <optional>
#include <utility>

namespace kesto {

enum class Error {
    none,
    not_found,        // no such file
    not_a_directory,  // a directory part of the name is a file
    not_regular,      // something other than a regular file stands there
    is_directory,
    exists,
    permission,       // the system refused access
    read_only,        // the file system takes no writes
    link,             // a link stands where none may be followed
    outside,          // the name would lead outside the directory it must stay beneath
    changed,          // what stands at the name is not what was checked
    unsupported,      // this system or file system lacks the call
    no_space,
    quota,
    too_many_open,    // the process's descriptors ran out
    too_many_system,  // the system's open files ran out
    no_memory,
    io,
    too_large,        // beyond a file size limit
    in_use,           // another process holds the file's lock, and waiting for it would never end
    other,
};

// The errors that say the system ran short, not that a name is bad or
// forbidden: those fail the run, never a reason to pass a name over.
inline bool is_resource(Error e) {
    switch (e) {
        case Error::no_space: case Error::quota: case Error::too_many_open: case Error::too_many_system:
        case Error::no_memory: case Error::io: case Error::too_large:
            return true;
        default:
            return false;
    }
}

// Descriptors ran short: what the process holds for speed may be given back first.
inline bool is_descriptor_shortage(Error e) { return e == Error::too_many_open || e == Error::too_many_system; }

// A value, or the error that says why there is none.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(error == Error::none ? Error::other : error) {}

    explicit operator bool() const { return value_.has_value(); }
    Error error() const { return error_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Error error_ = Error::none;
};

}  // namespace kesto
