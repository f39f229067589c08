// What the store raises when the database or the report files fail.
#pragma once

#include <stdexcept>

namespace mv::server {

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace mv::server
