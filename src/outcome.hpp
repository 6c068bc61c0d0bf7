// What an operation met that the user must be told of.
#pragma once

namespace kesto {

struct Outcome {
    bool write_failed = false;   // a file could not take all its bytes, or could not be made for want of resources
    bool read_failed = false;    // bytes the run needed were not there
    bool out_of_memory = false;  // a build got no copy buffer and stopped

    Outcome& operator|=(const Outcome& other) {
        write_failed |= other.write_failed;
        read_failed |= other.read_failed;
        out_of_memory |= other.out_of_memory;
        return *this;
    }
};

}  // namespace kesto
